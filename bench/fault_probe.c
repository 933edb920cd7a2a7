/* Prints what touching fresh memory costs on this machine, with and without
 * transparent huge pages. Whole-process times of programs that fill large
 * buffers depend on it as much as on their code, so the table shows it.
 * Usage: bench_fault_probe (prints one line) */
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>

static double touch_us_per_page(int huge) {
  const size_t bytes = (size_t)64 << 20;
  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char* block = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return -1;
  if (huge) madvise(block, bytes, MADV_HUGEPAGE);
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  clock_gettime(CLOCK_MONOTONIC, &stop);
  munmap(block, bytes);
  double us = (stop.tv_sec - start.tv_sec) * 1e6 + (stop.tv_nsec - start.tv_nsec) / 1e3;
  return us / (double)(bytes / 4096);
}

int main(void) {
  double plain = touch_us_per_page(0);
  double huge = touch_us_per_page(1);
  printf(
      "first touch of fresh memory: %.2f us per 4 KiB page, %.2f us per 4 KiB with MADV_HUGEPAGE\n",
      plain, huge);
  return 0;
}
