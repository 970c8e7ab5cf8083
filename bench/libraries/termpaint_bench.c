/* libtermpaint on an 80x25 surface: bytes per flush when one cell changes, when a 31-cell
 * marquee steps, and when a fade changes every cell's colour; and how many fade flushes a
 * second it manages, free-running and paced at the VGA's 70.086 Hz. Run once on a bare pty
 * (no terminal detection: nothing answers there) and once inside a real tmux, where
 * termpaint's auto-detection gets its answers. */
#include <termpaint.h>

#include "ptyrun.h"

/* Output buffer between termpaint and the terminal: integ_write() collects what termpaint sends,
   integ_flush() passes it on. */
struct integ {
  termpaint_integration base; /* first, so the callbacks can cast back */
  int fd;
  char buf[1 << 20];
  size_t len;
  size_t total; /* bytes written to the terminal so far */
};

static void integ_free(termpaint_integration *i) { termpaint_integration_deinit(i); }

/* Adds to total as bytes arrive, not when they reach the fd, so flush_bytes() counts the same
   whether the buffer goes out in one piece or early. A chunk that would not fit first pushes out
   what is already held. */
static void integ_write(termpaint_integration *i, const char *data, int length) {
  struct integ *s = (struct integ *)i;
  if (s->len + (size_t)length > sizeof s->buf) {
    ssize_t w = write(s->fd, s->buf, s->len);
    (void)w;
    s->len = 0;
  }
  memcpy(s->buf + s->len, data, (size_t)length);
  s->len += (size_t)length;
  s->total += (size_t)length;
}

/* One write() per flush, as a careful front end does. */
static void integ_flush(termpaint_integration *i) {
  struct integ *s = (struct integ *)i;
  size_t off = 0;
  /* The terminal may take only part of a write, so the rest is offered again from off. An
     interrupted call is repeated; any other failure drops what is left of this flush. */
  while (off < s->len) {
    ssize_t w = write(s->fd, s->buf + off, s->len - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    off += (size_t)w;
  }
  s->len = 0;
}

static void on_event(void *user, termpaint_event *ev) { (void)user, (void)ev; }

/* Shared by the callbacks and flush_bytes(). Each run of measure() has a process of its own, so
   the counters start from zero. */
static struct integ g;

/* Step 0 gives the full colour and step == of gives black. Cell (10, 2) is 70, 80, 80 at step 0
   and 35, 40, 40 at step 32 of 64. */
static int colour_at(int x, int y, int step, int of) {
  /* Art-like colours: every cell its own, scaled toward black by the fade. */
  int r = (x * 3 + 40) & 255, gr = (y * 10 + 60) & 255, b = (x * 7 + y * 5) & 255;
  return (int)TERMPAINT_RGB_COLOR(r * (of - step) / of, gr * (of - step) / of,
                                  b * (of - step) / of);
}

/* The letters depend on the position alone, so from one fade step to the next only colours differ.
   The background is the colour of the cell mirrored through the screen's centre. */
static void paint_all(termpaint_surface *s, int step, int of) {
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      char ch[2] = {(char)('A' + (x + y) % 26), 0};
      termpaint_surface_write_with_colors(s, x, y, ch, colour_at(x, y, step, of),
                                          colour_at(79 - x, 24 - y, step, of));
    }
}

/* Bytes termpaint produced for one flush, taken as the growth of g.total. The 0 asks for an
   ordinary flush, not a forced full repaint. */
static size_t flush_bytes(termpaint_terminal *t) {
  size_t before = g.total;
  termpaint_terminal_flush(t, 0);
  return g.total - before;
}

/* Runs all measurements on the terminal at fd 0 and 1 and leaves them as a single line in out. The
   caller must pass that line on by another way than stdout, which is the screen under test. */
static int measure(int detect, char *out, size_t n) {
  struct termios orig, raw;
  tcgetattr(0, &orig);
  raw = orig;
  /* Raw mode lets the terminal's answers to the detection queries be read at once, without waiting
     for a newline and without echo. */
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  g.fd = 1;
  termpaint_integration_init(&g.base, integ_free, integ_write, integ_flush);
  termpaint_terminal *t = termpaint_terminal_new(&g.base);
  termpaint_terminal_set_event_cb(t, on_event, NULL);
  char detected[200] = "not run";
  if (detect) {
    termpaint_terminal_auto_detect(t);
    integ_flush(&g.base);
    int64_t t0 = now_ns();
    /* Detection goes back and forth: each answer fed in may make termpaint queue another query,
       hence the flush on every round. The 100 ms poll lets the 3 s limit be checked even when
       nothing answers. */
    while (termpaint_terminal_auto_detect_state(t) == termpaint_auto_detect_running &&
           now_ns() - t0 < 3000000000LL) {
      struct pollfd p = {0, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char in[1024];
        ssize_t r = read(0, in, sizeof in);
        if (r > 0) termpaint_terminal_add_input_data(t, in, (unsigned)r);
      }
      integ_flush(&g.base);
    }
    termpaint_terminal_auto_detect_result_text(t, detected, sizeof detected);
  }
  termpaint_terminal_setup_fullscreen(t, 80, 25, "");
  termpaint_surface *s = termpaint_terminal_get_surface(t);

  paint_all(s, 0, 64);
  size_t first = flush_bytes(t);

  /* Nothing was painted since the last flush, so this is the cost of a flush with no changes. */
  size_t unchanged = flush_bytes(t);

  /* One cell, 50 times. */
  size_t one_sum = 0, one_max = 0;
  /* The cell holds "A" from paint_all(), then "y" and "x" in turn, so every one of the 50 flushes
     has a real change to send. The colours are those the cell already has. */
  for (int i = 0; i < 50; ++i) {
    termpaint_surface_write_with_colors(s, 40, 12, i % 2 ? "x" : "y", colour_at(40, 12, 0, 64),
                                        colour_at(39, 12, 0, 64));
    size_t b = flush_bytes(t);
    one_sum += b;
    if (b > one_max) one_max = b;
  }

  /* A marquee: 31 cells of row 5 take the next window of a text in which no letter is
   * followed by itself, so all 31 change at each step. */
  static const char text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t mq_sum = 0;
  const int steps = 30;
  /* The window starts at 0 to 29, so its 31 letters end at index 59 at most, inside the 62 of
     text. One colour pair covers the whole window, so from the second step on only letters change. */
  for (int i = 0; i < steps; ++i) {
    char win[32];
    memcpy(win, text + (i % 31), 31);
    win[31] = 0;
    termpaint_surface_write_with_colors(s, 24, 5, win, colour_at(24, 5, 0, 64),
                                        colour_at(55, 19, 0, 64));
    mq_sum += flush_bytes(t);
  }

  /* A fade of 64 frames, every cell's colours changing, free-running. */
  size_t fade_sum = 0, fade_max = 0;
  int64_t f0 = now_ns();
  int64_t cpu0;
  {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    cpu0 = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
  }
  /* Starts at step 1 because the screen already shows step 0. The times taken around the loop
     include paint_all() as well as the flushes. */
  for (int k = 1; k <= 64; ++k) {
    paint_all(s, k, 64);
    size_t b = flush_bytes(t);
    fade_sum += b;
    if (b > fade_max) fade_max = b;
  }
  double fade_s = (double)(now_ns() - f0) / 1e9;
  double cpu_ms;
  {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    cpu_ms = (double)((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec - cpu0) / 1e6 / 64;
  }

  /* The same fade (up and down, 140 frames) at 70.086 Hz: flushes that end after the next
   * frame's start are late. */
  const int64_t frame_ns = 14268123;
  int late = 0;
  int64_t start = now_ns();
  for (int k = 0; k < 140; ++k) {
    /* Goes 0 to 63 in the first 70 frames and back to 0 in the rest. Integer division spreads 64
       steps over 70 frames, so some neighbours are equal: frames 0 and 1 are both step 0. */
    int step = k < 70 ? k * 64 / 70 : (139 - k) * 64 / 70;
    paint_all(s, step, 64);
    termpaint_terminal_flush(t, 0);
    /* Counted from start rather than from the previous frame, so small delays do not add up; a
       late frame leaves the next one less time. */
    int64_t next = start + (int64_t)(k + 1) * frame_ns;
    if (now_ns() > next) ++late;
    struct timespec ts = {(time_t)(next / 1000000000), (long)(next % 1000000000)};
    /* The deadline is absolute, so a sleep cut short by a signal is resumed unchanged, and one
       already past returns at once. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
  }
  double paced_fps = 140.0 / ((double)(now_ns() - start) / 1e9);

  /* main() finds its figures by the labels "one cell: " and "paced at 70.086 Hz: ", so they must
     change together with its parsing. The text must stay on one line, and report() cuts it at 510
     characters, "result " included. */
  snprintf(
      out, n,
      "detection: %s; first paint %zu B; nothing changed: %zu B; one cell: %.1f B mean (max %zu); "
      "31-cell "
      "marquee step: %.1f B; fade frame (2000 cells): %.0f B mean (max %zu, %.1f MB/s at 70 Hz), "
      "%.3f ms CPU, %.0f flushes/s free-running; paced at 70.086 Hz: %.1f flushes/s, %d of "
      "140 late",
      detected, first, unchanged, (double)one_sum / 50, one_max, (double)mq_sum / steps,
      (double)fade_sum / 64, fade_max, (double)fade_sum / 64 * 70.086 / 1e6, cpu_ms, 64 / fade_s,
      paced_fps, late);
  termpaint_terminal_free_with_restore(t);
  tcsetattr(0, TCSANOW, &orig);
  return 0;
}

static int pty_child_main(void *arg) {
  (void)arg;
  char out[1024];
  measure(0, out, sizeof out);
  report("result %s", out);
  return 0;
}

/* Entry point of the copy that tmux starts. Its stdout is the pane being measured, so the result
   goes through the file at path. */
static int in_tmux(const char *path) {
  char out[1024];
  measure(1, out, sizeof out);
  FILE *f = fopen(path, "w");
  fprintf(f, "%s\n", out);
  fclose(f);
  sleep_ms(3000); /* the server is killed from outside */
  return 0;
}

static void run_in_tmux(const char *self, char *out, size_t n) {
  char dir[] = "/tmp/tvx-termpaint-XXXXXX";
  if (!mkdtemp(dir)) {
    snprintf(out, n, "no temp dir");
    return;
  }
  char res[128], cmd[1024], line[1024] = "";
  snprintf(res, sizeof res, "%s/result", dir);
  /* A socket of its own and an empty configuration keep this server apart from the user's sessions
     and settings. new-session -d returns without waiting for the program, hence the polling below. */
  snprintf(cmd, sizeof cmd,
           "tmux -S %s/sock -f /dev/null new-session -d -x 80 -y 25 "
           "'%s --in-tmux %s' >/dev/null 2>&1",
           dir, self, res);
  int rc = system(cmd);
  int64_t t0 = now_ns();
  while (now_ns() - t0 < 20000000000LL) {
    FILE *r = fopen(res, "r");
    if (r) {
      /* The file can be opened before its text is complete; only a line that ends in a newline
         counts as whole. */
      int whole = fgets(line, sizeof line, r) && strchr(line, '\n');
      fclose(r);
      if (whole) break;
    }
    sleep_ms(50);
  }
  line[strcspn(line, "\n")] = 0;
  snprintf(cmd, sizeof cmd, "tmux -S %s/sock kill-server >/dev/null 2>&1; rm -rf %s", dir, dir);
  rc |= system(cmd);
  snprintf(out, n, "%s", line[0] ? line : rc ? "tmux failed" : "no result");
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--in-tmux") == 0) return in_tmux(argv[2]);

  /* Static because the struct holds over a megabyte of buffers. */
  static struct pty_child c;
  char a[1200] = "child did not report", b[1200], m[2600];
  /* While it waits, pty_await() also drains the pty; otherwise the child would block on a full
     terminal buffer and never finish. */
  if (pty_start(&c, "xterm-256color", "truecolor", pty_child_main, NULL) == 0 &&
      pty_await(&c, "result ", 20000)) {
    char *r = strstr(c.found, "result ") + 7;
    r[strcspn(r, "\n")] = 0;
    snprintf(a, sizeof a, "%s", r);
  }
  int sgr24 = contains(c.out, c.out_len, "38;2;") || contains(c.out, c.out_len, "38:2:");
  pty_finish(&c);
  run_in_tmux(argv[0], b, sizeof b);
  snprintf(m, sizeof m, "bare pty, TERM=xterm-256color (24-bit SGR sent: %s): %s. tmux 3.3a: %s",
           sgr24 ? "yes" : "no", a, b);

  /* -1 stands for not measured and stays if a run failed and its text lacks the label. The
     one-cell cost is read from both runs, the pacing only from the tmux run. */
  double one = -1, fps = -1;
  int late = -1;
  const char *p = strstr(a, "one cell: ");
  if (p) sscanf(p, "one cell: %lf", &one);
  p = strstr(b, "one cell: ");
  double one_tmux = -1;
  if (p) sscanf(p, "one cell: %lf", &one_tmux);
  p = strstr(b, "paced at 70.086 Hz: ");
  if (p) sscanf(p, "paced at 70.086 Hz: %lf flushes/s, %d", &fps, &late);
  char verdict[200];
  /* A resend of all 2000 cells takes at least 2000 bytes, so a mean above 1000 for one changed
     cell, in either run, counts as a full resend. */
  int full_resend = one > 1000 || one_tmux > 1000;
  snprintf(verdict, sizeof verdict, "%s; %s",
           one < 0       ? "not measured"
           : full_resend ? "full resend confirmed"
                         : "full resend refuted",
           fps < 0     ? "70/s not measured"
           : late == 0 ? "keeps 70 fade flushes/s: refuted"
                       : "misses 70 fade flushes/s: confirmed");
  row("libtermpaint 0.3.0: resends the whole screen, cannot keep 70 flushes/s", m, verdict);
  return 0;
}
