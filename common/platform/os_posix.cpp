#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/utf8.h"
#include "platform/os.h"

namespace quillvane {
namespace {

struct ThreadStart {
  void (*body)(void*);
  void* context;
};

void* thread_entry(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.context);
  return nullptr;
}

// Every page fault and system call is a large part of a run that lasts a
// couple of milliseconds. The relay starts two threads at most (the worker and
// its watchdog), so their stacks come from this static storage instead of a
// fresh mapping: no mmap, no guard page to protect, and a page costs only
// when it is used. Nothing guards their ends: the watchdog only sleeps, and
// the worker's path is flat (find the endpoint, connect, check the peer, write
// the line, read the reply 1 KiB at a time), a few KiB deep, far within its
// 2 MiB; the JSON reader's recursion runs on the main thread, before the
// worker starts. Threads beyond what the store holds get ordinary stacks
// (with a guard page). The store sits in the large-data section, which
// follows all other zeroed data: in the middle of it, it would spread the few
// small variables every run writes over one more page.
constexpr size_t PAGE = 4096;
constexpr size_t STACK_STORE_BYTES = (2u << 20) + (64u << 10);
alignas(PAGE) [[gnu::section(".lbss")]] char stack_store[STACK_STORE_BYTES];
std::atomic<size_t> stack_store_used{0};

// A free piece of the store of `bytes` (whole pages), or null when it is used up.
char* take_stored_stack(size_t bytes) {
  size_t used = stack_store_used.load();
  do {
    if (bytes > STACK_STORE_BYTES - used) return nullptr;
  } while (!stack_store_used.compare_exchange_weak(used, used + bytes));
  return stack_store + used;
}

}  // namespace

std::optional<std::string> read_environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_current_directory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // A directory name need not be UTF-8 on Linux; mark what is not, as Windows does.
  return utf8_lossy(buffer);
}

bool start_detached_thread(void (*body)(void*), void* context, size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const auto smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
  if (stack_bytes < smallest) stack_bytes = smallest;
  stack_bytes = (stack_bytes + PAGE - 1) & ~(PAGE - 1);
  if (char* stack = take_stored_stack(stack_bytes)) {
    pthread_attr_setstack(&attributes, stack, stack_bytes);
  } else {
    pthread_attr_setstacksize(&attributes, stack_bytes);
  }
  auto* start = new (std::nothrow) ThreadStart{body, context};
  pthread_t thread;
  bool started = start != nullptr && pthread_create(&thread, &attributes, thread_entry, start) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    delete start;
    return false;
  }
  pthread_detach(thread);
  return true;
}

void prepare_decision_output() {
  signal(SIGPIPE, SIG_IGN);
}

void exit_process(int status) {
  _exit(status);
}

}  // namespace quillvane
