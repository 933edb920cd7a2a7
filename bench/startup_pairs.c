/* Start-up cost of the relay against the do-nothing floor, measured in
 * interleaved pairs: each pair starts both programs one right after the other
 * (the order alternates), stdin from the fixture and stdout to /dev/null, and
 * times each from posix_spawn to the end of waitpid. On a shared machine the
 * load changes from second to second; hyperfine runs all of one command before
 * the next, so a whole-process ratio of two millisecond programs mostly
 * measures that change. Pairs see the same load.
 * Usage: bench_startup_pairs PAIRS FIXTURE PROGRAM FLOOR (prints one line) */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Wall time of one run in microseconds; negative when it did not run cleanly. */
static double run_once(const char* program, const char* fixture) {
  int in = open(fixture, O_RDONLY | O_CLOEXEC);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  char* argv[] = {(char*)program, NULL};
  pid_t pid;
  double start = now_us();
  int failed = posix_spawn(&pid, program, &actions, NULL, argv, environ);
  int status = 0;
  if (!failed && waitpid(pid, &status, 0) != pid) failed = 1;
  double elapsed = now_us() - start;
  posix_spawn_file_actions_destroy(&actions);
  close(in);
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
  if (argc != 5 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: bench_startup_pairs PAIRS FIXTURE PROGRAM FLOOR\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  const char* fixture = argv[2];
  double* program = malloc(sizeof(double) * pairs);
  double* floor = malloc(sizeof(double) * pairs);
  double* ratio = malloc(sizeof(double) * pairs);
  if (!program || !floor || !ratio) return 1;
  for (int warm = 0; warm < 20; ++warm) {
    run_once(argv[3], fixture);
    run_once(argv[4], fixture);
  }
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      program[i] = run_once(argv[3], fixture);
      floor[i] = run_once(argv[4], fixture);
    } else {
      floor[i] = run_once(argv[4], fixture);
      program[i] = run_once(argv[3], fixture);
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
      "start-up in %d interleaved pairs: relay median %.0f us (p10 %.0f), do-nothing median %.0f "
      "us "
      "(p10 %.0f); relay/floor of the medians %.3f, median of the pair ratios %.3f, "
      "p10 ratio %.3f; target <= 1.15: %s\n",
      pairs, quantile(program, pairs, 0.5), quantile(program, pairs, 0.1),
      quantile(floor, pairs, 0.5), quantile(floor, pairs, 0.1), median_ratio,
      quantile(ratio, pairs, 0.5), quantile(program, pairs, 0.1) / quantile(floor, pairs, 0.1),
      median_ratio <= 1.15 ? "met" : "MISSED");
  return 0;
}
