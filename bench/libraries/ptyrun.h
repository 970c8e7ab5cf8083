/* A library under test runs in a child on an 80x25 pseudo-terminal; the parent plays the
 * terminal: it types into the master, keeps every byte the child writes, and reads the
 * child's findings from a pipe on the child's fd 3, one line each. */
#ifndef BENCH_LIBRARIES_PTYRUN_H
#define BENCH_LIBRARIES_PTYRUN_H

/* memmem, cfmakeraw, openpty: the run script builds with -D_GNU_SOURCE. */
#ifndef _GNU_SOURCE
#error "build with -D_GNU_SOURCE"
#endif
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static inline int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static inline void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* Child side: one finding line to the parent. */
static inline void report(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  ssize_t w = write(3, line, (size_t)n);
  (void)w;
}

struct pty_child {
  pid_t pid;
  int master;
  int findings; /* read end of the child's fd 3 */
  int slave;    /* the parent's own handle on the slave, to read its termios */
  char out[1 << 20];
  size_t out_len;
  char found[1 << 16];
  size_t found_len;
};

/* Starts fn(arg) in a child on a fresh 80x25 pty with TERM (and COLORTERM if not NULL). */
static inline int pty_start(struct pty_child *c, const char *term, const char *colorterm,
                            int (*fn)(void *), void *arg) {
  struct winsize ws = {25, 80, 0, 0};
  int slave = -1, pipefd[2];
  memset(c, 0, sizeof *c);
  if (openpty(&c->master, &slave, NULL, NULL, &ws) != 0 || pipe(pipefd) != 0) return -1;
  c->pid = fork();
  if (c->pid < 0) return -1;
  if (c->pid == 0) {
    /* Out of the way of 0-3 first: any of the parent's handles may sit on 3. */
    int w = fcntl(pipefd[1], F_DUPFD, 100), s = fcntl(slave, F_DUPFD, 100);
    close(c->master);
    close(pipefd[0]);
    close(pipefd[1]);
    close(slave);
    setsid();
    ioctl(s, TIOCSCTTY, 0);
    dup2(s, 0);
    dup2(s, 1);
    dup2(s, 2);
    dup2(w, 3);
    close(s);
    close(w);
    setenv("TERM", term, 1);
    if (colorterm)
      setenv("COLORTERM", colorterm, 1);
    else
      unsetenv("COLORTERM");
    unsetenv("TMUX");
    _exit(fn(arg));
  }
  close(pipefd[1]);
  c->slave = slave;
  c->findings = pipefd[0];
  fcntl(c->master, F_SETFL, O_NONBLOCK);
  fcntl(c->findings, F_SETFL, O_NONBLOCK);
  return 0;
}

/* Takes in whatever the child wrote to either channel, for up to ms milliseconds or until
 * a finding line arrives (stop_on_line). Returns 1 if a new line came. */
static inline int pty_pump(struct pty_child *c, int ms, int stop_on_line) {
  int64_t end = now_ns() + (int64_t)ms * 1000000;
  int got_line = 0;
  for (;;) {
    int64_t left = (end - now_ns()) / 1000000;
    if (left < 0) left = 0;
    struct pollfd p[2] = {{c->master, POLLIN, 0}, {c->findings, POLLIN, 0}};
    int r = poll(p, 2, (int)left);
    if (r > 0) {
      if (p[0].revents & POLLIN) {
        char buf[65536];
        ssize_t n = read(c->master, buf, sizeof buf);
        if (n > 0) {
          size_t room = sizeof c->out - c->out_len;
          size_t k = (size_t)n < room ? (size_t)n : room;
          memcpy(c->out + c->out_len, buf, k);
          c->out_len += k;
        }
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = read(c->findings, c->found + c->found_len, sizeof c->found - c->found_len - 1);
        if (n > 0) {
          c->found_len += (size_t)n;
          c->found[c->found_len] = 0;
          got_line = 1;
          if (stop_on_line) return 1;
        } else if (n == 0 && !(p[0].revents & POLLIN)) {
          return got_line; /* child gone */
        }
      }
      if ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR) &&
          !((p[0].revents | p[1].revents) & POLLIN))
        sleep_ms(1);
    }
    if (now_ns() >= end) return got_line;
  }
}

/* Waits until the findings contain `what` (up to ms). */
static inline int pty_await(struct pty_child *c, const char *what, int ms) {
  int64_t end = now_ns() + (int64_t)ms * 1000000;
  while (!strstr(c->found, what)) {
    int left = (int)((end - now_ns()) / 1000000);
    if (left <= 0) return 0;
    pty_pump(c, left, 1);
  }
  return 1;
}

static inline void pty_type(struct pty_child *c, const char *bytes, size_t n) {
  ssize_t w = write(c->master, bytes, n);
  (void)w;
}

static inline int pty_finish(struct pty_child *c) {
  int status = 0;
  if (c->pid > 0) {
    kill(c->pid, SIGKILL);
    waitpid(c->pid, &status, 0);
  }
  pty_pump(c, 20, 0);
  close(c->master);
  close(c->findings);
  close(c->slave);
  return status;
}

static inline int contains(const char *hay, size_t n, const char *needle) {
  return memmem(hay, n, needle, strlen(needle)) != NULL;
}

/* One row of the table. */
static inline void row(const char *claim, const char *measured, const char *verdict) {
  printf("| %s | %s | %s |\n", claim, measured, verdict);
  fflush(stdout);
}

#endif
