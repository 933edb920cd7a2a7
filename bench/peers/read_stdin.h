#pragma once
// All of standard input in one heap block, read the way the relay reads it:
// sized from fstat when stdin is a file, grown geometrically otherwise. The
// `padding` bytes after the end are zero (simdjson wants 64 readable bytes
// past the end, RapidJSON's in-place reader a terminating NUL).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct StdinBytes {
  char* data;
  size_t size;
};

inline StdinBytes read_stdin(size_t padding) {
  size_t capacity = 1 << 16;
  struct stat status;
  if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    capacity = static_cast<size_t>(status.st_size) + 1;
  }
  char* data = static_cast<char*>(std::malloc(capacity + padding));
  size_t size = 0;
  for (;;) {
    if (data == nullptr) {
      std::fputs("out of memory\n", stderr);
      std::exit(2);
    }
    if (size == capacity) {
      capacity *= 2;
      data = static_cast<char*>(std::realloc(data, capacity + padding));
      continue;
    }
    ssize_t count = read(STDIN_FILENO, data + size, capacity - size);
    if (count > 0) {
      size += static_cast<size_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      std::perror("read");
      std::exit(2);
    }
  }
  std::memset(data + size, 0, padding);
  return {data, size};
}

inline void write_stdout(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(STDOUT_FILENO, bytes, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::perror("write");
      std::exit(2);
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
}
