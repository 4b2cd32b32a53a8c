/*
 * Checks the text form, the version nibble 7, a variant digit of 8 to b, and that the embedded
 * time falls between clock readings taken around the call.
 */
#include "depot/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace velmarix::depot {
namespace {

TEST(UuidV7, has_the_id_form_version_variant_and_current_time) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string id = new_uuid_v7();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The first 12 hex digits, skipping the hyphen after the eighth, are the 48-bit millisecond
  // time.
  const long long stamp = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_NE(new_uuid_v7(), new_uuid_v7());
}

}  // namespace
}  // namespace velmarix::depot
