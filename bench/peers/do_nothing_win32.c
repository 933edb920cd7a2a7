/* The Windows floor for a whole-process run, do_nothing.c's counterpart:
 * starts, reads standard input to the end (ReadFile until it returns no bytes,
 * as a hook takes its event), exits 0. Linked -static like the relay. */
#include <windows.h>

int main(void) {
  static char buffer[1 << 16];
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD count;
  while (ReadFile(in, buffer, sizeof buffer, &count, NULL) && count > 0) {
  }
  return 0;
}
