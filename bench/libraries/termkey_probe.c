/* libtermkey on a pty: the key names it gives the usual Home and End sequences, per TERM. */
#include <termkey.h>

#include "ptyrun.h"

/* Runs in the child, where fd 0 is the pty's slave side, and turns each decoded key into one "key
   NAME" line for the parent. The loop ends only on end of input or a read error; other results
   just lead to the next wait. */
static int key_child(void *arg) {
  (void)arg;
  TermKey *tk = termkey_new(0, TERMKEY_FLAG_CTRLC);
  if (!tk) return 1;
  /* Sent only once termkey_new() has set the terminal up, because keys_for() holds its typing back
     until this line arrives. */
  report("ready");
  TermKeyKey key;
  for (;;) {
    TermKeyResult r = termkey_waitkey(tk, &key);
    if (r == TERMKEY_RES_KEY) {
      char name[64];
      termkey_strfkey(tk, name, sizeof name, &key, 0);
      report("key %s", name);
    } else if (r == TERMKEY_RES_EOF || r == TERMKEY_RES_ERROR) {
      return 0;
    }
  }
}

struct seq {
  const char *shown, *bytes, *meant;
};

/* Four sequences each for Home and End; `meant` must be spelled as termkey_strfkey() prints the
   key, since keys_for() compares the two as strings. */
static const struct seq kSeqs[] = {
    {"ESC [ H", "\x1b[H", "Home"},    {"ESC O H", "\x1bOH", "Home"},
    {"ESC [ 1 ~", "\x1b[1~", "Home"}, {"ESC [ 7 ~", "\x1b[7~", "Home"},
    {"ESC [ F", "\x1b[F", "End"},     {"ESC O F", "\x1bOF", "End"},
    {"ESC [ 4 ~", "\x1b[4~", "End"},  {"ESC [ 8 ~", "\x1b[8~", "End"},
};
#define N_SEQS (sizeof kSeqs / sizeof kSeqs[0])

/* Runs every sequence under TERM; counts the ones that came out as what they mean and the
 * ones that came out as Find/Select. */
static void keys_for(const char *term, char *out, size_t n, int *right, int *find_select) {
  struct pty_child *c = malloc(sizeof *c);
  out[0] = 0;
  *right = *find_select = 0;
  if (pty_start(c, term, NULL, key_child, NULL) != 0 || !pty_await(c, "ready", 3000)) {
    snprintf(out, n, "TERM=%s: child did not start", term);
    free(c);
    return;
  }
  size_t len = (size_t)snprintf(out, n, "TERM=%s:", term);
  for (size_t i = 0; i < N_SEQS; ++i) {
    /* Remembers where the findings end now, so the names collected below belong to this sequence
       alone. */
    size_t from = c->found_len;
    pty_type(c, kSeqs[i].bytes, strlen(kSeqs[i].bytes));
    pty_pump(c, 300, 0); /* termkey's own Escape wait is 50 ms */
    char names[256] = "";
    /* Joins every name reported for the sequence with spaces. A sequence that falls apart into
       several keys gives a string such as "Find Select", which equals no single name and so adds
       to neither count. */
    for (const char *p = c->found + from; (p = strstr(p, "key ")) != NULL;) {
      p += 4;
      size_t k = strcspn(p, "\n"), l = strlen(names);
      snprintf(names + l, sizeof names - l, "%s%.*s", l ? " " : "", (int)k, p);
      p += k;
    }
    if (strcmp(names, kSeqs[i].meant) == 0) ++*right;
    if (strcmp(names, "Find") == 0 || strcmp(names, "Select") == 0) ++*find_select;
    len += (size_t)snprintf(out + len, n - len, "%s `%s` → %s", i ? ";" : "", kSeqs[i].shown,
                            names[0] ? names : "(nothing)");
  }
  pty_finish(c);
  free(c);
}

int main(void) {
  char a[1200], b[1200], t[1200], m[4000];
  int ra, fa, rb, fb, rt, ft;
  keys_for("xterm-256color", a, sizeof a, &ra, &fa);
  keys_for("linux", b, sizeof b, &rb, &fb);
  keys_for("tmux-256color", t, sizeof t, &rt, &ft);
  snprintf(m, sizeof m, "%s (%d of %zu right). %s (%d of %zu right). %s (%d of %zu right)", a, ra,
           N_SEQS, b, rb, N_SEQS, t, rt, N_SEQS);
  /* The tmux counts are folded in only after m has printed each TERM's own figure. With 8
     sequences and 3 TERMs the verdict is out of 24. */
  fa += ft;
  ra += rt;
  char verdict[160];
  if (fa + fb == 0)
    snprintf(verdict, sizeof verdict, "refuted");
  else if (ra + rb > 0)
    snprintf(verdict, sizeof verdict,
             "qualified: %d of %zu sequences arrive as Find/Select, the others as Home/End",
             fa + fb, 3 * N_SEQS);
  else
    snprintf(verdict, sizeof verdict, "confirmed");
  row("libtermkey: Home and End arrive as Find and Select", m, verdict);
  return 0;
}
