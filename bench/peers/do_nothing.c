/* The floor for a whole-process run: starts, reads nothing, exits 0. */
int main(void) {
  return 0;
}
