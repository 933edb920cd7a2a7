/* Start-up of the Windows relay against the Windows do-nothing floor, in
 * interleaved pairs, run under wine (or on Windows): each pair starts both
 * programs with CreateProcessW one right after the other (the order
 * alternates), stdin the fixture's file handle, stdout and stderr NUL, and
 * times each from CreateProcessW to the end of the wait for the process.
 * Started from a running wine process, each start pays what a Windows process
 * costs under wine (a new process, ntdll, the DLLs it imports), not the start
 * of wine itself. Creation flags 0, as a console program starts another; with
 * no console here none is made for the children (no conhost under wine).
 * Usage: bench_startup_pairs_win32 PAIRS FIXTURE PROGRAM FLOOR (prints one line) */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static double now_us(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1e6 / (double)frequency.QuadPart;
}

/* Wall time of one run in microseconds; negative when it did not run cleanly. */
static double run_once(const wchar_t* program, const wchar_t* fixture) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE in = CreateFileW(fixture, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL);
  HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, NULL);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  static wchar_t command[32768];
  swprintf(command, sizeof command / sizeof command[0], L"\"%ls\"", program);
  PROCESS_INFORMATION process;
  DWORD code = 1;
  double start = now_us();
  BOOL started =
      CreateProcessW(program, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
  if (started) WaitForSingleObject(process.hProcess, INFINITE);
  double elapsed = now_us() - start;
  if (started) {
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(in);
  CloseHandle(out);
  if (!started || code != 0) {
    fwprintf(stderr, L"bench_startup_pairs_win32: %ls: %ls (exit code %lu)\n", program,
             started ? L"failed" : L"cannot start", (unsigned long)code);
    return -1;
  }
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(const double* sorted, int n, double q) {
  return sorted[(int)(q * (n - 1) + 0.5)];
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 || _wtoi(argv[1]) < 1) {
    fwprintf(stderr, L"usage: bench_startup_pairs_win32 PAIRS FIXTURE PROGRAM FLOOR\n");
    return 2;
  }
  int pairs = _wtoi(argv[1]);
  const wchar_t* fixture = argv[2];
  double* program = malloc(sizeof(double) * pairs);
  double* floor = malloc(sizeof(double) * pairs);
  if (!program || !floor) return 1;
  for (int warm = 0; warm < 10; ++warm) {
    if (run_once(argv[3], fixture) < 0 || run_once(argv[4], fixture) < 0) return 1;
  }
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      program[i] = run_once(argv[3], fixture);
      floor[i] = run_once(argv[4], fixture);
    } else {
      floor[i] = run_once(argv[4], fixture);
      program[i] = run_once(argv[3], fixture);
    }
    if (program[i] < 0 || floor[i] < 0) return 1;
  }
  qsort(program, pairs, sizeof(double), by_value);
  qsort(floor, pairs, sizeof(double), by_value);
  wprintf(
      L"windows start-up under wine in %d interleaved pairs, stdin the file: relay median "
      L"%.0f us (p10 %.0f), do-nothing median %.0f us (p10 %.0f); relay/floor of the "
      L"medians %.3f\n",
      pairs, quantile(program, pairs, 0.5), quantile(program, pairs, 0.1),
      quantile(floor, pairs, 0.5), quantile(floor, pairs, 0.1),
      quantile(program, pairs, 0.5) / quantile(floor, pairs, 0.5));
  return 0;
}
