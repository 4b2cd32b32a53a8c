// The Range field as HTTP reads it, against a file of 1000 bytes unless a
// case says otherwise.
#include "local-service/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmarix::local_service {
namespace {

TEST(ByteRangesTest, a_range_field_is_answered_with_one_range_the_whole_file_or_nothing) {
  struct Case {
    std::string field;
    RangeAnswer answer;
    std::uint64_t size = 1000;
  };
  const Case cases[] = {
      {"", WholeFile{}},
      {"bytes=0-9", ByteRange{0, 9}},
      {"bytes=990-999", ByteRange{990, 999}},
      {"bytes=500-", ByteRange{500, 999}},
      {"BYTES=0-0", ByteRange{0, 0}},
      {"bytes= 5-6 ", ByteRange{5, 6}},
      {"bytes=,5-6,", ByteRange{5, 6}},
      // Past the end: what there is, or nothing at all.
      {"bytes=990-2000", ByteRange{990, 999}},
      {"bytes=0-99999999999999999999999", ByteRange{0, 999}},
      {"bytes=1000-", Unsatisfiable{}},
      {"bytes=1000-1005", Unsatisfiable{}},
      {"bytes=99999999999999999999999-", Unsatisfiable{}},
      // The last bytes.
      {"bytes=-10", ByteRange{990, 999}},
      {"bytes=-1000", ByteRange{0, 999}},
      {"bytes=-5000", ByteRange{0, 999}},
      {"bytes=-99999999999999999999999", ByteRange{0, 999}},
      {"bytes=-0", Unsatisfiable{}},
      {"bytes=-5", WholeFile{}, 0},
      {"bytes=0-", Unsatisfiable{}, 0},
      // More than one range: the whole file, even when one is past the end.
      {"bytes=0-1,5-6", WholeFile{}},
      {"bytes=0-1, 2000-", WholeFile{}},
      {"bytes=-1,-1", WholeFile{}},
      // Not understood: the field is ignored.
      {"items=0-1", WholeFile{}},
      {"bytes 0-1", WholeFile{}},
      {"bytes=", WholeFile{}},
      {"bytes=-", WholeFile{}},
      {"bytes=5-3", WholeFile{}},
      {"bytes=a-b", WholeFile{}},
      {"bytes=+1-2", WholeFile{}},
      {"bytes=1-2-3", WholeFile{}},
      {"bytes=1 -2", WholeFile{}},
      {"bytesx=0-1", WholeFile{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " of " + std::to_string(c.size));
    EXPECT_EQ(answer_range(c.field, c.size), c.answer);
  }
}

}  // namespace
}  // namespace velmarix::local_service
