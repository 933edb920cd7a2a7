/* Start-up cost of the relay against the do-nothing floor, measured in
 * interleaved pairs: each pair starts both programs one right after the other
 * (the order alternates), stdin from the fixture and stdout to /dev/null, and
 * times each from posix_spawn to the end of waitpid. On a shared machine the
 * load changes from second to second; hyperfine runs all of one command before
 * the next, so a whole-process ratio of two millisecond programs mostly
 * measures that change. Pairs see the same load.
 * With --pipe each program's stdin is a pipe instead, which this process fills
 * with the fixture (read into memory once, before timing) right after the
 * start and then closes, as an agent feeds a hook; the time also covers that.
 * --label=NAME names PROGRAM in the line (default: relay).
 * Usage: bench_startup_pairs [--pipe] [--label=NAME] PAIRS FIXTURE PROGRAM FLOOR
 * (prints one line) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* The fixture's bytes, for --pipe. */
static char* fed;
static size_t fed_size;

static int read_fixture(const char* fixture) {
  FILE* file = fopen(fixture, "rb");
  if (!file || fseek(file, 0, SEEK_END) != 0) return -1;
  long size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0) return -1;
  fed_size = (size_t)size;
  fed = malloc(fed_size + 1);
  if (!fed || fread(fed, 1, fed_size, file) != fed_size) return -1;
  fclose(file);
  return 0;
}

/* Writes the fixture into the pipe; a reader that has gone ends it quietly. */
static int write_all(int pipe_end) {
  for (size_t done = 0; done < fed_size;) {
    ssize_t count = write(pipe_end, fed + done, fed_size - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? 0 : -1;
    }
    done += (size_t)count;
  }
  return 0;
}

/* Wall time of one run in microseconds; negative when it did not run cleanly. */
static double run_once(const char* program, const char* fixture, int piped) {
  int ends[2] = {-1, -1};
  int in =
      piped ? (pipe2(ends, O_CLOEXEC) == 0 ? ends[0] : -1) : open(fixture, O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  /* SIGPIPE is ignored here (see main); the program starts with the default. */
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {(char*)program, NULL};
  pid_t pid;
  double start = now_us();
  int failed = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  if (piped) {
    close(in);
    if (!failed && write_all(ends[1]) != 0) failed = 1;
    close(ends[1]);
  }
  int status = 0;
  if (!failed && waitpid(pid, &status, 0) != pid) failed = 1;
  double elapsed = now_us() - start;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!piped) close(in);
  close(out);
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(double* sorted, int n, double q) {
  return sorted[(int)(q * (n - 1) + 0.5)];
}

int main(int argc, char** argv) {
  int piped = 0;
  const char* label = "relay";
  for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (strcmp(argv[1], "--pipe") == 0) {
      piped = 1;
    } else if (strncmp(argv[1], "--label=", 8) == 0) {
      label = argv[1] + 8;
    } else {
      break;
    }
  }
  if (argc != 5 || atoi(argv[1]) < 1) {
    fprintf(stderr,
            "usage: bench_startup_pairs [--pipe] [--label=NAME] PAIRS FIXTURE PROGRAM FLOOR\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  const char* fixture = argv[2];
  if (piped && read_fixture(fixture) != 0) {
    fprintf(stderr, "bench_startup_pairs: cannot read %s\n", fixture);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  double* program = malloc(sizeof(double) * pairs);
  double* floor = malloc(sizeof(double) * pairs);
  double* ratio = malloc(sizeof(double) * pairs);
  if (!program || !floor || !ratio) return 1;
  for (int warm = 0; warm < 20; ++warm) {
    run_once(argv[3], fixture, piped);
    run_once(argv[4], fixture, piped);
  }
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      program[i] = run_once(argv[3], fixture, piped);
      floor[i] = run_once(argv[4], fixture, piped);
    } else {
      floor[i] = run_once(argv[4], fixture, piped);
      program[i] = run_once(argv[3], fixture, piped);
    }
    if (program[i] < 0 || floor[i] < 0) {
      fprintf(stderr, "bench_startup_pairs: a run failed (pair %d)\n", i);
      return 1;
    }
    ratio[i] = program[i] / floor[i];
  }
  qsort(program, pairs, sizeof(double), by_value);
  qsort(floor, pairs, sizeof(double), by_value);
  qsort(ratio, pairs, sizeof(double), by_value);
  double median_ratio = quantile(program, pairs, 0.5) / quantile(floor, pairs, 0.5);
  printf(
      "start-up in %d interleaved pairs, stdin %s: %s median %.0f us (p10 %.0f), do-nothing "
      "median %.0f us (p10 %.0f); %s/floor of the medians %.3f, median of the pair ratios "
      "%.3f, p10 ratio %.3f\n",
      pairs, piped ? "a pipe" : "the file", label, quantile(program, pairs, 0.5),
      quantile(program, pairs, 0.1), quantile(floor, pairs, 0.5), quantile(floor, pairs, 0.1),
      label, median_ratio, quantile(ratio, pairs, 0.5),
      quantile(program, pairs, 0.1) / quantile(floor, pairs, 0.1));
  return 0;
}
