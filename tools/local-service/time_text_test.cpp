// Date and time texts from outside: the "occurred_at" of a usage event (sent
// by any page the user opens, without a sign-in) and the release time of a
// curator's decision. Times that exist are read to the second, whatever the
// length of their fraction; every other text is refused the way its route
// refuses a bad field, and none of them takes the service down.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "local-service/seed.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

struct TimeCase {
  std::string name;
  std::string text;
  std::optional<std::int64_t> seconds;  // none: no time
};

// The table, with its long fractions `long_fraction` digits long.
std::vector<TimeCase> time_cases(std::size_t long_fraction) {
  const std::string digits(long_fraction, '7');
  return {
      {"as the client writes it", "2026-12-13T10:00:00Z", 1797156000},
      {"milliseconds, as a browser writes them", "2026-12-13T10:00:00.123Z", 1797156000},
      {"microseconds and a zero offset, as Python writes them", "2026-12-13T10:00:00.123456+00:00", 1797156000},
      {"a long fraction", "2026-12-13T10:00:00." + digits + "Z", 1797156000},
      {"a long fraction and an offset", "2026-12-13T10:00:00." + digits + "-08:00", 1797184800},
      {"an offset ahead", "2026-12-13T10:00:00+05:30", 1797136200},
      {"the largest offset ahead", "2026-12-13T10:00:00+23:59", 1797069660},
      {"the largest offset behind", "2026-12-13T10:00:00-23:59", 1797242340},
      {"a leap day", "2024-02-29T23:30:00Z", 1709249400},
      {"a leap second", "2016-12-31T23:59:60Z", 1483228800},
      {"the epoch", "1970-01-01T00:00:00Z", 0},
      {"the last second of year 9999", "9999-12-31T23:59:59Z", 253402300799},

      {"no such day in February", "2026-02-30T10:00:00Z", std::nullopt},
      {"no leap day in 2026", "2026-02-29T10:00:00Z", std::nullopt},
      {"no leap day in 1900", "1900-02-29T10:00:00Z", std::nullopt},
      {"no day 31 in April", "2026-04-31T10:00:00Z", std::nullopt},
      {"month and day zero", "0000-00-00T00:00:00Z", std::nullopt},
      {"month 13", "2026-13-01T00:00:00Z", std::nullopt},
      {"hour 99", "2026-12-13T99:00:00Z", std::nullopt},
      {"hour 24", "2026-12-13T24:00:00Z", std::nullopt},
      {"minute 60", "2026-12-13T10:60:00Z", std::nullopt},
      {"second 61", "2026-12-13T10:00:61Z", std::nullopt},
      {"offset +99:99", "2026-12-13T10:00:00+99:99", std::nullopt},
      {"offset of 24 hours", "2026-12-13T10:00:00-24:00", std::nullopt},
      {"offset minute 60", "2026-12-13T10:00:00+05:60", std::nullopt},
      {"offset without its colon", "2026-12-13T10:00:00+0530", std::nullopt},
      {"no offset", "2026-12-13T10:00:00", std::nullopt},
      {"no seconds", "2026-12-13T10:00Z", std::nullopt},
      {"a dot without digits", "2026-12-13T10:00:00.Z", std::nullopt},
      {"a space for the T", "2026-12-13 10:00:00Z", std::nullopt},
      {"a sign among the digits", "2026-+1-13T10:00:00Z", std::nullopt},
      {"text after the offset", "2026-12-13T10:00:00Zjunk", std::nullopt},
      {"a long fraction without an offset", "2026-12-13T10:00:00." + digits, std::nullopt},
      {"a long fraction with a letter at its end", "2026-12-13T10:00:00." + digits + "xZ", std::nullopt},
      {"a word", "yesterday", std::nullopt},
      {"nothing", "", std::nullopt},
  };
}

constexpr std::size_t k64KiB = 64u << 10;

TEST(TimeTextTest, a_time_is_read_to_the_second_and_a_time_that_does_not_exist_is_none) {
  for (const auto& c : time_cases(k64KiB)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_time_text(c.text), c.seconds);
  }
}

TEST(TimeTextTest, an_event_with_a_time_that_does_not_exist_is_rejected_alone) {
  ServiceFixture f;
  for (const auto& c : time_cases(k64KiB)) {
    SCOPED_TRACE(c.name);
    const std::string id = base::new_uuid_v7();
    nlohmann::json timed = testing::usage_event("game.viewed", id);
    timed["occurred_at"] = c.text;
    // Sent without a sign-in, as any page may send it, beside an event the
    // client wrote.
    auto answer =
        service::request_json(*f.anonymous(), "POST", "/v1/events",
                              nlohmann::json{
                                  {"events", {timed, testing::usage_event("game.viewed", base::new_uuid_v7())}}});
    ASSERT_TRUE(answer) << describe(answer.error());
    const nlohmann::json rejected =
        c.seconds ? nlohmann::json::array()
                  : nlohmann::json{{{"id", id}, {"reason", "occurred_at: expected a date and time"}}};
    EXPECT_EQ(*answer, (nlohmann::json{{"accepted", c.seconds ? 2 : 1}, {"duplicates", 0}, {"rejected", rejected}}));
  }
}

TEST(TimeTextTest, a_release_time_that_does_not_exist_is_refused) {
  ServiceFixture f;
  auto admin = f.signed_in(kAdminEmail);
  // A released game: a release time that exists gets as far as the game's
  // status, which no longer waits for a decision; one that does not is
  // refused before.
  const std::string decision = "/v1/curation/games/" + testing::seeded_game_id(f, "lantern-drift") + "/decision";
  const std::string not_waiting =
      "#12 server refused the request (409 conflict): this game is not waiting for a decision";
  const std::string refused =
      "#12 server refused the request (400 validation_failed): release: \"now\" or {\"at\": a date and time with its "
      "offset}";
  // The longest fraction a decision's body holds.
  for (const auto& c : time_cases(60'000)) {
    SCOPED_TRACE(c.name);
    auto answer = service::request_json(*admin, "POST", decision,
                                        nlohmann::json{{"outcome", "accepted"},
                                                       {"reason", "Fine."},
                                                       {"release", {{"at", c.text}}}});
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(describe(answer.error()), c.seconds ? not_waiting : refused);
  }
}

}  // namespace
}  // namespace velmarix::local_service
