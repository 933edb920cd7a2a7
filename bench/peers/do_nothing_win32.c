/* The Windows floor for a whole-process run, the twin of do_nothing.c: starts,
 * reads standard input to the end, exits 0. Linked -static like the relay. */
#include <windows.h>

int main(void) {
  static char buffer[1 << 16];
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD count;
  while (ReadFile(in, buffer, sizeof buffer, &count, NULL) && count > 0) {
  }
  return 0;
}
