/*
 * Checks the push request rules as a table: each case starts from one request that passes, changes
 * a field or the executable list, and expects the error code of the first rule broken, or none.
 * The other tests pin that version length is counted in Unicode scalar values rather than bytes,
 * and the exact messages read_push_request gives for a missing key, a non-string value and a value
 * that is not an object.
 */
#include "publish/push_request.hpp"

#include <gtest/gtest.h>

namespace velmarix::publish {
namespace {

const std::vector<std::string> kExes = {"game.exe", "bin/tool.exe"};

// A request that passes every rule; each case alters only what it names, so a wrong code points at
// that one change.
PushRequest good() {
  return PushRequest{"tok",     "7f0c5b8e-3c1a-4d5e-9a7b-2f6e1d0c9b8a", "my-game-2", "stable", "1.0.0", "game.exe",
                     "2024.1-b"};
}

TEST(ValidatePushRequest, the_first_broken_rule_decides) {
  struct Case {
    std::function<void(PushRequest&)> change;
    std::vector<std::string> exes;
    std::string code;
  };
  // Cases that break two rules, such as an empty slug with channel "nightly", expect the earlier
  // rule's code, which pins the order: slug and game id, channel, version, charter version,
  // executable. The game id accepts upper-case hex but not missing dashes, braces or a non-hex
  // digit.
  const std::vector<Case> cases =
      {
          {[](PushRequest&) {}, kExes, ""},
          {[](PushRequest& r) { r.game_id = "7F0C5B8E-3C1A-4D5E-9A7B-2F6E1D0C9B8A"; }, kExes, ""},
          {[](PushRequest& r) { r.exe = "bin/tool.exe"; }, kExes, ""},
          {[](PushRequest& r) { r.slug = ""; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.slug = std::string(65, 'a'); }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.slug = "My-game"; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.slug = "my_game"; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.slug = "../x"; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.game_id = "7f0c5b8e3c1a4d5e9a7b2f6e1d0c9b8a"; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.game_id = "{7f0c5b8e-3c1a-4d5e-9a7b-2f6e1d0c9b}"; }, kExes, "unknown_game"},
          {[](PushRequest& r) { r.game_id = "7f0c5b8e-3c1a-4d5e-9a7b-2f6e1d0c9b8g"; }, kExes, "unknown_game"},
          {[](PushRequest& r) {
    r.slug = "";
    r.channel = "nightly";
           },
           kExes, "unknown_game"},
          {[](PushRequest& r) { r.channel = "Stable"; }, kExes, "unknown_channel"},
          {[](PushRequest& r) {
    r.channel = "nightly";
    r.version = "";
           },
           kExes, "unknown_channel"},
                          {[](PushRequest& r) { r.version = ""; }, kExes, "invalid_version"},
                          {[](PushRequest& r) { r.version = " 1.0"; }, kExes, "invalid_version"},
                          {[](PushRequest& r) { r.version = "1.0\n"; }, kExes, "invalid_version"},
                          {[](PushRequest& r) { r.version = "1.\t0"; }, kExes, "invalid_version"},
                          {[](PushRequest& r) { r.version = "1.0\xc2\x85x"; }, kExes,
                           "invalid_version"},                                            // U+0085, a C1 control
      {[](PushRequest& r) { r.version = "1.0\xe2\x80\x83"; }, kExes, "invalid_version"},  // trailing em space
      {[](PushRequest& r) { r.version = std::string(65, '1'); }, kExes, "invalid_version"},
                          {[](PushRequest& r) { r.charter_version = ""; }, kExes, "charter_missing"},
                          {[](PushRequest& r) { r.charter_version = std::string(33, '1'); }, kExes, "charter_missing"},
                          {[](PushRequest& r) { r.charter_version = "v 2"; }, kExes, "charter_missing"},
                          {[](PushRequest&) {}, {}, "no_exe"},
                          {[](PushRequest& r) { r.exe = "Game.exe"; }, kExes, "choose_exe"},
                          {[](PushRequest& r) { r.exe = "bin\\tool.exe"; }, kExes, "choose_exe"},
                          };
  // Each case works on a fresh copy of good(), so one case's change never leaks into the next, and
  // the index in the message names the failing case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PushRequest r = good();
    cases[i].change(r);
    auto checked = validate_push_request(r, cases[i].exes);
    // A passing request is compared as the empty code, so passing cases and failing ones share one
    // comparison.
    EXPECT_EQ(checked ? "" : checked.error().code, cases[i].code) << "case " << i;
  }
}

TEST(ValidVersion, counts_characters_not_bytes) {
  std::string wide;
  // 64 two-byte characters are 128 bytes yet still valid, while one more character makes 65 and is
  // refused; "1.0 beta" passes because white space is refused only at either end.
  for (int i = 0; i < 64; ++i) wide += "\xc3\xa9";  // é, two bytes each
  EXPECT_TRUE(valid_version(wide));
  EXPECT_FALSE(valid_version(wide + "e"));
  EXPECT_TRUE(valid_version("1.0 beta"));
}

TEST(ReadPushRequest, needs_seven_strings_and_ignores_other_keys) {
  nlohmann::json v = {{"folder_token", "t"},     {"game_id", "g"}, {"slug", "s"},
                      {"channel", "c"},          {"version", "v"}, {"exe", "e"},
                      {"charter_version", "cv"}, {"extra", 1}};
  auto r = read_push_request(v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PushRequest{"t", "g", "s", "c", "v", "e", "cv"}));
  v.erase("slug");
  // Each message must match the command bridge's wording exactly.
  EXPECT_EQ(read_push_request(v).error(), "missing field `slug`");
  v["slug"] = 5;
  EXPECT_EQ(read_push_request(v).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_push_request(nlohmann::json("x")).error(), "invalid type: string \"x\", expected struct PushRequest");
}

}  // namespace
}  // namespace velmarix::publish
