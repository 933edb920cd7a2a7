// Standard input read to its end, from a file (whose size is asked for only
// once the first read fills the buffer) and from a pipe, at sizes around that
// first read.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "main/input.h"
#include "test_support/hook_runs.h"

namespace quillvane {
namespace {

std::string pattern_of(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

// Puts `fd` in place of standard input for the duration of one read.
std::optional<ByteBuffer> read_with_input(int fd) {
  int saved = dup(STDIN_FILENO);
  if (saved < 0 || dup2(fd, STDIN_FILENO) < 0) return std::nullopt;
  std::optional<ByteBuffer> input = read_standard_input();
  dup2(saved, STDIN_FILENO);
  close(saved);
  return input;
}

constexpr size_t SIZES[] = {0,    1,    2121,         4095,    4096,
                            4097, 8192, 3 * 4096 + 5, 1 << 20, (1 << 20) + 1};

TEST(StandardInput, FileIsReadWhole) {
  testing::ScratchDirectory scratch;
  for (size_t size : SIZES) {
    SCOPED_TRACE(size);
    const std::string expected = pattern_of(size);
    const std::string path = scratch.file("input-" + std::to_string(size));
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(expected.data(), 1, expected.size(), file);
    std::fclose(file);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::optional<ByteBuffer> input = read_with_input(fd);
    close(fd);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->size, expected.size());
    EXPECT_TRUE(input->view() == expected);
  }
}

TEST(StandardInput, PipeIsReadWhole) {
  for (size_t size : SIZES) {
    SCOPED_TRACE(size);
    const std::string expected = pattern_of(size);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&] {
      size_t done = 0;
      while (done < expected.size()) {
        ssize_t count = write(ends[1], expected.data() + done, expected.size() - done);
        if (count <= 0) break;
        done += static_cast<size_t>(count);
      }
      close(ends[1]);
    });
    std::optional<ByteBuffer> input = read_with_input(ends[0]);
    writer.join();
    close(ends[0]);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->size, expected.size());
    EXPECT_TRUE(input->view() == expected);
  }
}

}  // namespace
}  // namespace quillvane
