// Rows an open question takes on a terminal, counted as the terminal wraps.

#include "listen/question_view.h"

#include <gtest/gtest.h>

#include <string>

namespace quillvane {
namespace {

TEST(QuestionRows, CountedByDisplayWidth) {
  struct Case {
    int line;
    std::string shown;
    size_t columns;
    size_t rows;
  };
  const std::string sixty(60, 'x');
  const std::string wide = "\xe5\xad\x97";  // U+5B57, two columns
  const Case cases[] = {
      {__LINE__, "", 80, 0},
      {__LINE__, "a\n", 80, 1},
      {__LINE__, "\n\n", 80, 2},
      {__LINE__, "a\nb\nc\n", 80, 3},
      // A line that fills its row exactly takes no second row.
      {__LINE__, sixty + "\n", 60, 1},
      {__LINE__, sixty + "x\n", 60, 2},
      {__LINE__, sixty + sixty + "\n", 60, 2},
      {__LINE__, sixty + sixty + "x\n", 60, 3},
      {__LINE__, sixty + "\n" + sixty + "\n", 80, 2},
      {__LINE__, sixty + sixty + sixty + "\n", 200, 1},
      // The keys line of a question at the narrowest widths.
      {__LINE__, "  108 s left; press y allow, a always allow, n deny, s skip (no answer)\n", 60,
       2},
      {__LINE__, "  108 s left; press y allow, a always allow, n deny, s skip (no answer)\n", 80,
       1},
      // A wide character that does not fit the end of a row moves whole to the next.
      {__LINE__, std::string(59, 'x') + wide + "\n", 60, 2},
      {__LINE__, std::string(58, 'x') + wide + "\n", 60, 1},
      {__LINE__, wide + wide + wide + "\n", 5, 2},
      // Combining marks take no column.
      {__LINE__, std::string(60, 'e') + "\xcc\x81\n", 60, 1},
      // Text without a final line end still takes its row.
      {__LINE__, "abc", 80, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    EXPECT_EQ(rows_taken(c.shown, c.columns), c.rows);
  }
}

TEST(QuestionRows, ErasedFromTheirFirstRow) {
  EXPECT_EQ(erase_rows(4), "\r\x1b[4A\x1b[J");
  EXPECT_EQ(erase_rows(0), "\r\x1b[J");
}

}  // namespace
}  // namespace quillvane
