/* Runs a program with the fixture fed through a pipe on its standard input, as
 * an agent feeds a hook: the program starts with the read end as stdin, this
 * process writes the whole fixture into the write end, closes it and waits.
 * Every contender, the do-nothing floor included, is fed by this same program,
 * so what the feeding costs is the same for all. The fixture goes into the
 * pipe with splice (no copy through our memory, so the feeder takes as little
 * of the machine as it can); where splice is refused it is read and written.
 * The pipe has the kernel's default size, as an agent's has.
 * Exits with the program's status (128 + signal when it was killed).
 * Usage: bench_feed [--rss-to FILE] FIXTURE PROGRAM [ARGUMENT...]
 *   --rss-to FILE   write the program's peak RSS in KiB (wait4) to FILE */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* Copies the file into the pipe; stops quietly when the reader has gone. */
static int feed(int file, int pipe_end) {
  for (;;) {
    ssize_t count = splice(file, NULL, pipe_end, NULL, 1 << 16, SPLICE_F_MOVE);
    if (count > 0) continue;
    if (count == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EPIPE) return 0;
    if (errno == EINVAL || errno == ENOSYS) break;
    perror("bench_feed: splice");
    return -1;
  }
  static char buffer[1 << 16];
  for (;;) {
    ssize_t count = read(file, buffer, sizeof buffer);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      perror("bench_feed: read");
      return -1;
    }
    for (ssize_t done = 0; done < count;) {
      ssize_t written = write(pipe_end, buffer + done, (size_t)(count - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE) return 0;
        perror("bench_feed: write");
        return -1;
      }
      done += written;
    }
  }
}

int main(int argc, char** argv) {
  const char* rss_to = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--rss-to") == 0) {
    rss_to = argv[2];
    first = 3;
  }
  if (argc - first < 2) {
    fprintf(stderr, "usage: bench_feed [--rss-to FILE] FIXTURE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  int file = open(argv[first], O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    fprintf(stderr, "bench_feed: %s: %s\n", argv[first], strerror(errno));
    return 2;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    perror("bench_feed: pipe2");
    return 2;
  }
  /* A reader that exits early must not kill the feeder; the program itself
   * starts with SIGPIPE at its default, as it would under an agent. */
  signal(SIGPIPE, SIG_IGN);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  pid_t pid;
  int failed =
      posix_spawnp(&pid, argv[first + 1], &actions, &attributes, argv + first + 1, environ);
  if (failed) {
    fprintf(stderr, "bench_feed: %s: %s\n", argv[first + 1], strerror(failed));
    return 2;
  }
  close(ends[0]);
  int fed = feed(file, ends[1]);
  close(ends[1]);
  close(file);
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("bench_feed: wait4");
      return 2;
    }
  }
  if (rss_to) {
    FILE* out = fopen(rss_to, "w");
    if (!out || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) {
      fprintf(stderr, "bench_feed: cannot write %s\n", rss_to);
      return 2;
    }
  }
  if (fed != 0) return 2;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
