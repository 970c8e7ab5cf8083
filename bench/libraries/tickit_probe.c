/* libtickit on a pty and inside a real tmux: which colour depth it reaches per TERM (and
 * whether a 24-bit SGR ever goes out), and what is left of the terminal's termios when a
 * program running tickit_run() is ended by SIGTERM. */
#include <tickit.h>

#include "ptyrun.h"

/* Everything the library writes, kept to be searched for 24-bit SGRs. */
static char sent[65536];
/* Count of filled bytes in `sent`. The searches go by this length, not by a terminating zero. */
static size_t sent_len;

/* Stands in for an output descriptor: the terminal still gets the bytes on fd 1, while a copy
   stays behind for the search. */
static void tee_output(TickitTerm *tt, const char *bytes, size_t len, void *user) {
  (void)tt;
  (void)user;
  ssize_t w = write(1, bytes, len);
  (void)w;
  /* A chunk that does not fit is left out whole: with 65000 bytes held, 600 more are skipped, yet
     a later 100 are still stored. */
  if (sent_len + len < sizeof sent) {
    memcpy(sent + sent_len, bytes, len);
    sent_len += len;
  }
}

/* Draws one cell in orange, given both as 256-colour index and as RGB8, and sums up. */
static void draw_and_describe(char *out, size_t n, int force_rgb8) {
  struct TickitTermBuilder b = {0};
  b.termtype = getenv("TERM");
  b.input_fd = 0;
  b.output_fd = -1;
  b.output_func = tee_output;
  TickitTerm *tt = tickit_term_build(&b);
  tickit_term_set_input_fd(tt, 0);
  /* Gives the terminal up to a second to answer the start-up queries, because the colour count
     read below depends on the replies. */
  tickit_term_await_started_msec(tt, 1000);
  int forced = 0;
  if (force_rgb8) {
    TickitTermCtl ctl = tickit_termctl_lookup("xterm.cap_rgb8");
    /* The lookup yields -1 for a control this library does not know; the && then skips the set
       call and `forced` stays 0. */
    forced = ctl != (TickitTermCtl)-1 && tickit_term_setctl_int(tt, ctl, 1);
  }
  int colors = -1;
  tickit_term_getctl_int(tt, TICKIT_TERMCTL_COLORS, &colors);
  TickitPen *p = tickit_pen_new();
  /* The index has to come first: libtickit accepts an RGB8 value only for a colour that already
     has an index. */
  tickit_pen_set_colour_attr(p, TICKIT_PEN_FG, 208);
  tickit_pen_set_colour_attr_rgb8(p, TICKIT_PEN_FG, (TickitPenRGB8){255, 128, 0});
  tickit_term_setpen(tt, p);
  tickit_term_goto(tt, 0, 0);
  tickit_term_print(tt, "colour");
  /* Pushes buffered output through tee_output, so that the search below sees the drawn cell. */
  tickit_term_flush(tt);
  /* The start-up probe itself sends 38:2:0:1:2; only the drawn orange counts. */
  int sgr24 = contains(sent, sent_len, "255:128:0") || contains(sent, sent_len, "255;128;0");
  /* main() looks for "sent: yes" in this text, so the wording here and there must change together. */
  snprintf(out, n, "driver %s, COLORS ctl %d%s, 24-bit SGR sent: %s",
           tickit_term_get_drivername(tt), colors,
           force_rgb8 ? (forced ? " (forced on)" : " (cannot be forced)") : "",
           sgr24 ? "yes" : "no");
  tickit_pen_unref(p);
  tickit_term_unref(tt);
}

/* `arg` is a mere flag: non-NULL asks for the forced RGB8 capability. */
static int colour_child(void *arg) {
  char out[256];
  draw_and_describe(out, sizeof out, arg != NULL);
  report("result %s", out);
  sleep_ms(200);
  return 0;
}

/* On a bare pty: the parent answers nothing, as a terminal that ignores queries would. */
static void colour_on_pty(const char *term, int force, char *out, size_t n) {
  struct pty_child *c = malloc(sizeof *c);
  if (pty_start(c, term, "truecolor", colour_child, force ? (void *)1 : NULL) != 0 ||
      !pty_await(c, "result ", 5000)) {
    snprintf(out, n, "TERM=%s: child did not report", term);
  } else {
    /* Skips the 7 characters of "result ", the prefix colour_child prints and pty_await waits for. */
    char *r = strstr(c->found, "result ") + 7;
    r[strcspn(r, "\n")] = 0;
    snprintf(out, n, "pty TERM=%s%s: %s", term, force ? " +cap_rgb8" : "", r);
  }
  pty_finish(c);
  free(c);
}

/* Inside a real tmux 80x25 with default-terminal `term`: tmux answers whatever it answers. */
static void colour_in_tmux(const char *self, const char *term, char *out, size_t n) {
  /* An array rather than a pointer to a literal, since mkdtemp writes the chosen name over the
     X's. */
  char dir[] = "/tmp/tvx-tickit-XXXXXX";
  if (!mkdtemp(dir)) {
    snprintf(out, n, "tmux %s: no temp dir", term);
    return;
  }
  char conf[128], res[128], cmd[1024];
  snprintf(conf, sizeof conf, "%s/tmux.conf", dir);
  snprintf(res, sizeof res, "%s/result", dir);
  FILE *f = fopen(conf, "w");
  fprintf(f, "set -g default-terminal %s\n", term);
  fclose(f);
  /* The private socket and config keep the user's own tmux out of the measurement. COLORTERM is
     removed so that it cannot hint at 24-bit colour. The session starts detached, so the command
     returns before the result exists. */
  snprintf(cmd, sizeof cmd,
           "tmux -S %s/sock -f %s new-session -d -x 80 -y 25 'env -u COLORTERM %s --in-tmux "
           "%s' >/dev/null 2>&1",
           dir, conf, self, res);
  int rc = system(cmd);
  int64_t t0 = now_ns();
  char line[512] = "";
  while (now_ns() - t0 < 5000000000LL) {
    FILE *r = fopen(res, "r");
    if (r) {
      /* Only a line with its newline counts, so a file caught half written is read again 20 ms
         later. */
      if (fgets(line, sizeof line, r) && strchr(line, '\n')) {
        fclose(r);
        break;
      }
      fclose(r);
    }
    sleep_ms(20);
  }
  line[strcspn(line, "\n")] = 0;
  snprintf(cmd, sizeof cmd, "tmux -S %s/sock kill-server >/dev/null 2>&1; rm -rf %s", dir, dir);
  rc |= system(cmd);
  /* A line that was read wins over `rc`; the exit statuses only choose between the two failure
     texts. */
  snprintf(out, n, "tmux 3.3a default-terminal %s: %s", term,
           line[0] ? line
           : rc    ? "tmux failed"
                   : "no result");
}

/* Runs in the tmux pane, where stdout is the screen under test, so the result goes back through a
   file. */
static int in_tmux(const char *result_path) {
  char out[256];
  draw_and_describe(out, sizeof out, 0);
  FILE *f = fopen(result_path, "w");
  fprintf(f, "TERM=%s, %s\n", getenv("TERM"), out);
  fclose(f);
  sleep_ms(2000); /* the server is killed from outside */
  return 0;
}

static int timer_fired(Tickit *t, TickitEventFlags flags, void *info, void *user) {
  (void)t, (void)flags, (void)info, (void)user;
  report("running");
  return 0;
}

static int run_child(void *arg) {
  (void)arg;
  Tickit *t = tickit_new_stdio();
  /* Set up before tickit_run(), which blocks; the report from the timer thus proves that the loop
     is turning. */
  tickit_watch_timer_after_msec(t, 200, 0, timer_fired, NULL);
  tickit_run(t);
  tickit_unref(t);
  return 0;
}

/* Raw means both ICANON and ECHO are off; with just one of them cleared the terminal still counts
   as cooked. */
static int raw_now(int fd) {
  struct termios tio;
  tcgetattr(fd, &tio);
  return !(tio.c_lflag & ICANON) && !(tio.c_lflag & ECHO);
}

/* termios and modes left behind by a tickit_run() program killed with `sig`. */
static void restored_after(int sig, char *out, size_t n, int *restored) {
  struct pty_child *c = malloc(sizeof *c);
  *restored = 0;
  if (pty_start(c, "xterm-256color", NULL, run_child, NULL) != 0) {
    snprintf(out, n, "no pty");
    free(c);
    return;
  }
  int cooked_before = !raw_now(c->slave);
  if (!pty_await(c, "running", 5000)) {
    snprintf(out, n, "tickit_run never ran");
    pty_finish(c);
    free(c);
    return;
  }
  int raw_running = raw_now(c->slave);
  /* Splits the output at the signal: with 900 bytes here and 940 at the end, 40 were written
     afterwards. */
  size_t before_kill = c->out_len;
  kill(c->pid, sig);
  int status = 0;
  /* The wait below lasts at most 3 s and keeps reading the pty, so a child writing its clean-up
     does not block on a full buffer. */
  int64_t t0 = now_ns();
  while (waitpid(c->pid, &status, WNOHANG) == 0 && now_ns() - t0 < 3000000000LL) pty_pump(c, 10, 0);
  /* Collects what the child wrote just before it ended, ahead of the search for the sequence that
     leaves the alternate screen. */
  pty_pump(c, 50, 0);
  /* Death by signal is kept as a negative number: SIGTERM gives -15, printed as "killed by signal
     15". */
  int exited = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  int raw_after = raw_now(c->slave);
  /* Counts as left on only if it was switched on before the signal and not switched off after it. */
  int alt_left = contains(c->out, before_kill, "\x1b[?1049h") &&
                 !contains(c->out + before_kill, c->out_len - before_kill, "\x1b[?1049l");
  *restored = !raw_after && !alt_left;
  snprintf(out, n,
           "%s: termios cooked before %s, raw while running %s, after death %s; "
           "alternate screen left on: %s; bytes written after the signal: %zu; child %s %d",
           strsignal(sig), cooked_before ? "yes" : "no", raw_running ? "yes" : "no",
           raw_after ? "still raw" : "cooked", alt_left ? "yes" : "no", c->out_len - before_kill,
           exited < 0 ? "killed by signal" : "exited", exited < 0 ? -exited : exited);
  if (exited != 0 || WIFEXITED(status)) c->pid = 0; /* reaped */
  pty_finish(c);
  free(c);
}

int main(int argc, char **argv) {
  /* colour_in_tmux starts this same binary again with these arguments. */
  if (argc == 3 && strcmp(argv[1], "--in-tmux") == 0) return in_tmux(argv[2]);

  char a[300], b[300], c[300], d[300], e[300], f[300], m[2000];
  colour_on_pty("xterm-256color", 0, a, sizeof a);
  colour_on_pty("xterm-256color", 1, b, sizeof b);
  colour_on_pty("tmux-256color", 1, c, sizeof c);
  colour_in_tmux(argv[0], "tmux-256color", d, sizeof d);
  colour_in_tmux(argv[0], "screen-256color", e, sizeof e);
  colour_in_tmux(argv[0], "xterm-256color", f, sizeof f);
  snprintf(m, sizeof m, "%s; %s; %s; %s; %s; %s", a, b, c, d, e, f);
  /* `f` is left out: 24-bit output under xterm-256color inside tmux only qualifies the claim. */
  int tmux_24 = strstr(d, "sent: yes") || strstr(e, "sent: yes");
  row("libtickit: no 24-bit colour inside tmux", m,
      tmux_24 ? "refuted"
      : strstr(f, "sent: yes")
          ? "qualified: not with TERM=tmux-/screen-256color"
          : "confirmed (24-bit only from the xterm driver, once probed or forced)");

  char s[600], i[600];
  int rs, ri;
  restored_after(SIGTERM, s, sizeof s, &rs);
  restored_after(SIGINT, i, sizeof i, &ri);
  snprintf(m, sizeof m, "%s; %s", s, i);
  /* SIGTERM alone decides the verdict; SIGINT is the comparison. With rs 0 and ri 1 the row reads
     "confirmed for SIGTERM" and adds that SIGINT is restored. */
  row("libtickit: restores nothing when ended by SIGTERM", m,
      rs ? "refuted"
         : (ri ? "confirmed for SIGTERM (SIGINT is caught and restored)" : "confirmed"));
  return 0;
}
