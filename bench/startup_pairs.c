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
 * --label=NAME names PROGRAM in the line (default: relay), --floor-label=NAME
 * names FLOOR (default: do-nothing). --floor-env=NAME=VALUE sets one variable in
 * FLOOR's environment only (a peer's malloc tunable), so that no extra program
 * starts in front of it. --warmup=N pairs run untimed first (default 20).
 * The same pairs compare whole runs on large fixtures, where the two programs'
 * times drift with the machine's memory as much as with its load.
 * Usage: bench_startup_pairs [--pipe] [--label=NAME] [--floor-label=NAME]
 *        [--floor-env=NAME=VALUE] [--warmup=N] PAIRS FIXTURE PROGRAM FLOOR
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
static double run_once(const char* program, const char* fixture, int piped, char** environment) {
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
  int failed = posix_spawn(&pid, program, &actions, &attributes, argv, environment);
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

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(double* sorted, int n, double q) {
  return sorted[(int)(q * (n - 1) + 0.5)];
}

/* This process's environment with NAME=VALUE put in (replacing NAME's entry). */
static char** with_variable(const char* assignment) {
  size_t name_length = strcspn(assignment, "=");
  size_t count = 0;
  while (environ[count]) ++count;
  char** result = malloc(sizeof(char*) * (count + 2));
  if (!result) return NULL;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (strncmp(environ[i], assignment, name_length + 1) != 0) result[kept++] = environ[i];
  }
  result[kept++] = (char*)assignment;
  result[kept] = NULL;
  return result;
}

int main(int argc, char** argv) {
  int piped = 0;
  int warmup = 20;
  const char* label = "relay";
  const char* floor_label = "do-nothing";
  char** floor_environment = environ;
  for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (strcmp(argv[1], "--pipe") == 0) {
      piped = 1;
    } else if (strncmp(argv[1], "--label=", 8) == 0) {
      label = argv[1] + 8;
    } else if (strncmp(argv[1], "--floor-label=", 14) == 0) {
      floor_label = argv[1] + 14;
    } else if (strncmp(argv[1], "--floor-env=", 12) == 0 && strchr(argv[1] + 12, '=')) {
      floor_environment = with_variable(argv[1] + 12);
      if (!floor_environment) return 1;
    } else if (strncmp(argv[1], "--warmup=", 9) == 0) {
      warmup = atoi(argv[1] + 9);
    } else {
      break;
    }
  }
  if (argc != 5 || atoi(argv[1]) < 1) {
    fprintf(stderr,
            "usage: bench_startup_pairs [--pipe] [--label=NAME] [--floor-label=NAME] "
            "[--floor-env=NAME=VALUE] [--warmup=N] PAIRS FIXTURE PROGRAM FLOOR\n");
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
  for (int warm = 0; warm < warmup; ++warm) {
    run_once(argv[3], fixture, piped, environ);
    run_once(argv[4], fixture, piped, floor_environment);
  }
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      program[i] = run_once(argv[3], fixture, piped, environ);
      floor[i] = run_once(argv[4], fixture, piped, floor_environment);
    } else {
      floor[i] = run_once(argv[4], fixture, piped, floor_environment);
      program[i] = run_once(argv[3], fixture, piped, environ);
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
      "%s, %d interleaved pairs, stdin %s: %s median %.0f us (p10 %.0f), %s median %.0f us "
      "(p10 %.0f); %s/%s of the medians %.3f, median of the pair ratios %.3f, p10 ratio "
      "%.3f\n",
      base_name(fixture), pairs, piped ? "a pipe" : "the file", label,
      quantile(program, pairs, 0.5), quantile(program, pairs, 0.1), floor_label,
      quantile(floor, pairs, 0.5), quantile(floor, pairs, 0.1), label, floor_label, median_ratio,
      quantile(ratio, pairs, 0.5), quantile(program, pairs, 0.1) / quantile(floor, pairs, 0.1));
  return 0;
}
