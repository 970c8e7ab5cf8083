/* ncurses on a pty: the colour depth it offers per TERM, which key sequences it decodes,
 * and how long a lone Escape takes to come out of getch() with keypad() on. */
#include <curses.h>
#include <term.h>

#include "ptyrun.h"

struct opts {
  const char *escdelay; /* ESCDELAY for the child, NULL for the default */
};

static int colour_child(void *arg) {
  (void)arg;
  initscr();
  start_color();
  int rgb = tigetflag("RGB");
  int tnum = tigetnum("colors");
  report("colors=%d rgb=%d tigetnum=%d", COLORS, rgb, tnum);
  /* An orange on dark blue as this TERM lets it be asked for: an RGB value where
   * colours are direct, else the nearest 256-colour entry. */
  if (COLORS >= 0x1000000)
    init_extended_pair(1, 0xff8000, 0x102030);
  else
    init_pair(1, (short)(COLORS >= 256 ? 208 : COLOR_YELLOW), COLOR_BLUE);
  attron(COLOR_PAIR(1));
  mvaddstr(0, 0, "colour");
  refresh();
  report("drawn");
  sleep_ms(200);
  endwin();
  return 0;
}

static int key_child(void *arg) {
  const struct opts *o = arg;
  if (o->escdelay) setenv("ESCDELAY", o->escdelay, 1);
  initscr();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  report("ready escdelay=%d", ESCDELAY);
  for (;;) {
    int ch = getch();
    int64_t t = now_ns();
    if (ch == ERR) continue;
    const char *name = keyname(ch);
    report("key %s %lld", name ? name : "?", (long long)t);
  }
  return 0;
}

/* Key names the child reported since `from`, joined with spaces. */
static void keys_since(const struct pty_child *c, size_t from, char *out, size_t n) {
  out[0] = 0;
  const char *p = c->found + from;
  while ((p = strstr(p, "key ")) != NULL) {
    p += 4;
    const char *sp = strchr(p, ' ');
    if (!sp) break;
    size_t len = strlen(out);
    snprintf(out + len, n - len, "%s%.*s", len ? " " : "", (int)(sp - p), p);
    p = sp;
  }
}

struct seq {
  const char *shown;
  const char *bytes;
};

static const struct seq kSeqs[] = {
    {"ESC [ A", "\x1b[A"}, {"ESC O A", "\x1bOA"},    {"ESC [ 1 ; 5 A", "\x1b[1;5A"},
    {"ESC [ H", "\x1b[H"}, {"ESC O H", "\x1bOH"},    {"ESC [ 1 ~", "\x1b[1~"},
    {"ESC [ F", "\x1b[F"}, {"ESC [ 4 ~", "\x1b[4~"},
};
#define N_SEQS (sizeof kSeqs / sizeof kSeqs[0])

/* A key decodes when one sequence gave exactly one KEY_ or extended (k...) name. */
static int decoded(const char *names) {
  return names[0] && !strchr(names, ' ') && (strncmp(names, "KEY_", 4) == 0 || names[0] == 'k');
}

/* Whether infocmp -x lists `bytes` as the value of some key capability of `term`; the check
 * against which ncurses' decoding is judged, made without ncurses' own key table. */
static int terminfo_lists(const char *term, const char *bytes) {
  char cmd[128], want[64], line[512];
  size_t k = 0;
  for (const char *b = bytes; *b && k + 3 < sizeof want; ++b) {
    if (*b == 0x1b) {
      want[k++] = '\\';
      want[k++] = 'E';
    } else {
      want[k++] = *b;
    }
  }
  want[k++] = ',';
  want[k] = 0;
  snprintf(cmd, sizeof cmd, "infocmp -1 -x %s 2>/dev/null", term);
  FILE *f = popen(cmd, "r");
  int found = 0;
  while (f && fgets(line, sizeof line, f)) {
    char *name = line + strspn(line, " \t"), *eq = strchr(line, '=');
    /* Key capabilities only (kcuu1, khome, kUP5...): cuu1 and home are output. */
    if (eq && name[0] == 'k' && strncmp(eq + 1, want, strlen(want)) == 0) found = 1;
  }
  if (f) pclose(f);
  return found;
}

/* Types every sequence; counts those decoded and those where decoding and the terminfo
 * entry disagree. */
static void keys_for(const char *term, int *n_decoded, int *n_disagree, char *summary, size_t n) {
  struct pty_child *c = malloc(sizeof *c);
  struct opts o = {NULL};
  summary[0] = 0;
  *n_decoded = *n_disagree = 0;
  if (pty_start(c, term, NULL, key_child, &o) != 0 || !pty_await(c, "ready", 3000)) {
    snprintf(summary, n, "child did not start");
    *n_disagree = -1;
    free(c);
    return;
  }
  for (size_t i = 0; i < N_SEQS; ++i) {
    size_t from = c->found_len;
    pty_type(c, kSeqs[i].bytes, strlen(kSeqs[i].bytes));
    pty_pump(c, 1200, 0); /* longer than ESCDELAY: whatever ncurses makes of it is out */
    char names[256];
    keys_since(c, from, names, sizeof names);
    int dec = decoded(names), listed = terminfo_lists(term, kSeqs[i].bytes);
    *n_decoded += dec;
    *n_disagree += dec != listed;
    size_t len = strlen(summary);
    snprintf(summary + len, n - len, "%s`%s` → %s%s", i ? "; " : "", kSeqs[i].shown,
             names[0] ? names : "(nothing)", listed ? " (in terminfo)" : "");
  }
  pty_finish(c);
  free(c);
}

/* Milliseconds from writing a lone ESC to getch() returning it; mean of `tries`. */
static double escape_latency(const char *escdelay, int tries, int *reported_delay) {
  struct pty_child *c = malloc(sizeof *c);
  struct opts o = {escdelay};
  double sum = 0;
  int got = 0;
  *reported_delay = -1;
  if (pty_start(c, "xterm-256color", NULL, key_child, &o) == 0 && pty_await(c, "ready", 3000)) {
    sscanf(strstr(c->found, "escdelay="), "escdelay=%d", reported_delay);
    for (int i = 0; i < tries; ++i) {
      size_t from = c->found_len;
      int64_t t0 = now_ns();
      pty_type(c, "\x1b", 1);
      while (!strstr(c->found + from, "key ^[ ") && now_ns() - t0 < 5000000000LL)
        pty_pump(c, 100, 1);
      const char *k = strstr(c->found + from, "key ^[ ");
      long long t1;
      if (k && sscanf(k, "key ^[ %lld", &t1) == 1) {
        sum += (double)(t1 - t0) / 1e6;
        ++got;
      }
      pty_pump(c, 50, 0);
    }
  }
  pty_finish(c);
  free(c);
  return got ? sum / got : -1;
}

/* Colour figures and whether a 24-bit SGR reached the terminal. */
static void colour_for(const char *term, const char *colorterm, char *out, size_t n, int *colors,
                       int *sgr24) {
  struct pty_child *c = malloc(sizeof *c);
  *colors = -1;
  *sgr24 = 0;
  if (pty_start(c, term, colorterm, colour_child, NULL) != 0 || !pty_await(c, "drawn", 3000)) {
    snprintf(out, n, "%s: child did not start", term);
    free(c);
    return;
  }
  pty_pump(c, 100, 0);
  int rgb = -2, tnum = -2;
  sscanf(strstr(c->found, "colors="), "colors=%d rgb=%d tigetnum=%d", colors, &rgb, &tnum);
  *sgr24 = contains(c->out, c->out_len, "38;2;") || contains(c->out, c->out_len, "38:2:");
  snprintf(out, n, "TERM=%s%s%s: COLORS=%d, RGB flag %d, colors#%d, 24-bit SGR sent: %s", term,
           colorterm ? " COLORTERM=" : "", colorterm ? colorterm : "", *colors, rgb, tnum,
           *sgr24 ? "yes" : "no");
  pty_finish(c);
  free(c);
}

int main(void) {
  char a[256], b[256], m[800];
  int colors_a, sgr_a, colors_b, sgr_b;
  colour_for("xterm-256color", "truecolor", a, sizeof a, &colors_a, &sgr_a);
  colour_for("xterm-direct", NULL, b, sizeof b, &colors_b, &sgr_b);
  snprintf(m, sizeof m, "%s; %s", a, b);
  row("ncurses: 24-bit colour only with a -direct TERM", m,
      (!sgr_a && colors_a <= 256 && sgr_b && colors_b >= 0x1000000) ? "confirmed" : "refuted");

  char sx[2048], sl[2048];
  int dx, dl, bx, bl;
  keys_for("xterm-256color", &dx, &bx, sx, sizeof sx);
  keys_for("linux", &dl, &bl, sl, sizeof sl);
  char mm[4600];
  snprintf(mm, sizeof mm, "xterm-256color, %d of %zu decoded: %s. linux, %d of %zu: %s", dx, N_SEQS,
           sx, dl, N_SEQS, sl);
  row("ncurses: decodes only the keys terminfo lists", mm,
      bx < 0 || bl < 0     ? "not measured"
      : bx == 0 && bl == 0 ? "confirmed: decoded exactly the sequences the entry lists"
                           : "refuted: decoding and terminfo disagree");

  int d_default, d_25;
  double lat = escape_latency(NULL, 3, &d_default);
  double lat25 = escape_latency("25", 3, &d_25);
  snprintf(m, sizeof m,
           "lone ESC to getch(): %.0f ms with the default ESCDELAY (%d); %.0f ms with "
           "ESCDELAY=25 in the environment (mean of 3)",
           lat, d_default, lat25);
  row("ncurses: lone Escape only after ESCDELAY (1 s by default)", m,
      lat >= 900 ? (lat25 < 100 ? "confirmed, but ESCDELAY is settable" : "confirmed") : "refuted");
  return 0;
}
