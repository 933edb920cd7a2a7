// The event line gathered one read at a time, as both platforms feed it: the
// line is what comes before the first LF, and whatever way a line ends it
// gives back every byte of the line budget it held.

#include "listen/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listen/listen.h"

namespace quillvane {
namespace {

enum class Ending { None, Closed, Late };

struct LineCase {
  int line;
  const char* name;
  size_t held_by_others;  // budget bytes other lines hold meanwhile
  std::vector<std::string> reads;
  std::vector<LineStep> steps;  // after each read
  std::string received;         // the line so far (after the last read)
  Ending ending;
};

// True when no line holds any of the budget.
bool budget_is_free() {
  if (!reserve_line_bytes(LINE_BYTES_BUDGET)) return false;
  release_line_bytes(LINE_BYTES_BUDGET);
  return true;
}

TEST(LineReader, LinesEndAtTheirLfAndGiveTheBudgetBack) {
  using S = LineStep;
  const LineCase cases[] = {
      {__LINE__, "one read", 0, {"abc\n"}, {S::Complete}, "abc", Ending::None},
      {__LINE__,
       "what follows the LF is not the line's",
       0,
       {"ab\ncd\n"},
       {S::Complete},
       "ab",
       Ending::None},
      {__LINE__,
       "several reads",
       0,
       {"a", "b", "c\nd"},
       {S::Partial, S::Partial, S::Complete},
       "abc",
       Ending::None},
      {__LINE__,
       "one byte at a time",
       0,
       {"{", "}", "\n"},
       {S::Partial, S::Partial, S::Complete},
       "{}",
       Ending::None},
      {__LINE__, "CR before the LF stays", 0, {"a\r\n"}, {S::Complete}, "a\r", Ending::None},
      {__LINE__,
       "NUL stays",
       0,
       {std::string("a\0b\n", 4)},
       {S::Complete},
       std::string("a\0b", 3),
       Ending::None},
      {__LINE__, "empty line", 0, {"\n"}, {S::Complete}, "", Ending::None},
      {__LINE__,
       "client closed before the LF",
       0,
       {"ab", "c"},
       {S::Partial, S::Partial},
       "abc",
       Ending::Closed},
      {__LINE__, "deadline passed before the LF", 0, {"ab"}, {S::Partial}, "ab", Ending::Late},
      {__LINE__,
       "budget full: dropped at the read that does not fit",
       LINE_BYTES_BUDGET - 4,
       {"ab", "cde\n"},
       {S::Partial, S::Dropped},
       "ab",
       Ending::None},
      {__LINE__,
       "budget full: the LF itself costs nothing",
       LINE_BYTES_BUDGET - 3,
       {"abc", "\n"},
       {S::Partial, S::Complete},
       "abc",
       Ending::None},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.line << ": " << c.name);
    ASSERT_TRUE(budget_is_free());
    ASSERT_TRUE(reserve_line_bytes(c.held_by_others));
    PartialLine line;
    ASSERT_EQ(c.reads.size(), c.steps.size());
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(add_to_line(line, c.reads[i]), c.steps[i]) << "read " << i;
    }
    EXPECT_EQ(line.received, c.received);
    if (c.ending != Ending::None) abandon_line(line, c.ending == Ending::Late);
    release_line_bytes(c.held_by_others);
    EXPECT_TRUE(budget_is_free());
  }
}

}  // namespace
}  // namespace quillvane
