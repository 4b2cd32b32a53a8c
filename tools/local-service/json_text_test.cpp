// The JSON reader's bound on width: a text whose value would take far more
// memory than the text itself (empty objects, members, numbers) is refused
// once it passes the bound, while texts of the same shapes that are small, and
// large texts of the shapes the service is sent (long strings), are read.
#include "local-service/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "local-service/testing/wide_json.hpp"

namespace velmarix::local_service {
namespace {

using testing::wide_array;
using testing::wide_object;

TEST(JsonTextTest, a_value_may_take_a_few_times_its_text_and_no_more) {
  constexpr std::size_t kSmall = 16u << 10;
  constexpr std::size_t kLarge = 2u << 20;
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"small: empty objects", wide_array(kSmall, "{}"), true},
      {"small: numbers", wide_array(kSmall, "1"), true},
      {"small: members", wide_object(kSmall), true},
      {"large: empty objects", wide_array(kLarge, "{}"), false},
      {"large: empty arrays", wide_array(kLarge, "[]"), false},
      {"large: empty strings", wide_array(kLarge, R"("")"), false},
      {"large: numbers", wide_array(kLarge, "1"), false},
      {"large: members", wide_object(kLarge), false},
      {"large: objects in objects", wide_array(kLarge, R"({"a":{"b":{}}})"), false},
      {"large: one string", "\"" + std::string(kLarge, 'x') + "\"", true},
      {"large: hashes", wide_array(kLarge, "\"" + std::string(64, 'a') + "\""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = read_json_text<nlohmann::json>(c.text);
    if (c.read) {
      EXPECT_TRUE(value);
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), JsonTextError::TooLarge);
    }
  }
}

}  // namespace
}  // namespace velmarix::local_service
