/* The floor of the relay's process shape: reads standard input to its end,
 * starts one detached thread, as the relay starts its worker once the event is
 * read, waits for the thread's one result, and exits 0 without joining it. The
 * relay's start-up beyond this floor is its own work (parsing, reshaping,
 * looking for the endpoint); this floor beyond do_nothing.c is what reading
 * standard input and one thread cost on the machine. Static, like both. */
#include <pthread.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t done_changed = PTHREAD_COND_INITIALIZER;
static int done;

static void* worker(void* unused) {
  (void)unused;
  pthread_mutex_lock(&lock);
  done = 1;
  pthread_cond_signal(&done_changed);
  pthread_mutex_unlock(&lock);
  return NULL;
}

int main(void) {
  static char buffer[1 << 16];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  pthread_t thread;
  if (pthread_create(&thread, NULL, worker, NULL) != 0) return 1;
  pthread_detach(thread);
  pthread_mutex_lock(&lock);
  while (!done) pthread_cond_wait(&done_changed, &lock);
  pthread_mutex_unlock(&lock);
  _exit(0);
}
