/* Runs a program under single-stepping (all its threads) and writes every
   distinct instruction address it executed, one hexadecimal number a line.
   For hot_text_order.py; Linux x86-64 only, not part of any build.
   Usage: hot_text_trace OUT PROGRAM [ARGS...] < input */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#define SLOTS (1u << 22)
static unsigned long seen[SLOTS];

static void add(unsigned long address) {
  unsigned long slot = (address * 0x9E3779B97F4A7C15ul) >> 42;
  for (;; ++slot) {
    slot &= SLOTS - 1;
    if (seen[slot] == address) return;
    if (seen[slot] == 0) {
      seen[slot] = address;
      return;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: hot_text_trace OUT PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  waitpid(child, &status, 0);
  ptrace(PTRACE_SETOPTIONS, child, 0, PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ptrace(PTRACE_SINGLESTEP, child, 0, 0);
  for (int live = 1; live > 0;) {
    pid_t thread = waitpid(-1, &status, __WALL);
    if (thread < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      --live;
      continue;
    }
    int pass_on = 0;
    if (WSTOPSIG(status) == SIGTRAP) {
      if ((status >> 16) == PTRACE_EVENT_CLONE) ++live;
      struct user_regs_struct registers;
      if (ptrace(PTRACE_GETREGS, thread, 0, &registers) == 0) add(registers.rip);
    } else if (WSTOPSIG(status) != SIGSTOP) {
      pass_on = WSTOPSIG(status);
    }
    ptrace(PTRACE_SINGLESTEP, thread, 0, pass_on);
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 1;
  for (unsigned i = 0; i < SLOTS; ++i) {
    if (seen[i] != 0) fprintf(out, "%lx\n", seen[i]);
  }
  return fclose(out) == 0 ? 0 : 1;
}
