/*
 * Tests that pin the JSON bytes of UiError, the order and replacement of params, the mapping of
 * service errors to codes, and the game id and channel check. Expected texts are written out in
 * full, so a change to a catalogue text or to the key order shows here as a failed comparison.
 */
#include "ui/ui_error.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace velmarix::ui {
namespace {

using content::DepotError;

// Each listed code must come out with "code" before "text" and no "params" key at all, because
// empty params are omitted.
TEST(UiError, every_catalogue_code_serializes_without_params) {
  const std::pair<UiCode, const char*> cases[] = {
      {kUnknownGame, R"({"code":"unknown_game","text":"Unknown game."})"},
      {kUnknownChannel, R"({"code":"unknown_channel","text":"Unknown channel."})"},
      {kInvalidEvent, R"({"code":"invalid_event","text":"Invalid event."})"},
      {kLinkRefused, R"({"code":"link_refused","text":"This link cannot be opened."})"},
      {kFolderMissing, R"({"code":"folder_missing","text":"The folder does not exist."})"},
      {kSignInToInstall, R"({"code":"sign_in_to_install","text":"Sign in to install games."})"},
      {kLocalOnly, R"({"code":"local_only","text":"This sign-in only exists in the local environment."})"},
      {kEnterEmail, R"({"code":"enter_email","text":"Enter an e-mail address."})"},
      {kSignIn, R"({"code":"sign_in","text":"Sign in to continue."})"},
      {kOffline, R"({"code":"offline","text":"Can't reach Velmarix. Your installed games still work."})"},
      {kNoKeyring,
       R"({"code":"no_keyring","text":"Velmarix keeps your sign-in in the desktop keyring, and none is running. )"
       R"(Start one (GNOME Keyring or KWallet) and sign in again."})"},
      {kServiceBusy, R"({"code":"service_busy","text":"Velmarix is busy right now. Try again in a moment."})"},
  };
  for (const auto& [code, json] : cases) {
    const UiError e = ui_error(code);
    // The compact text writer and write_sorted over the JSON value must agree byte for byte, and
    // to_invoke_error must add nothing around the object.
    EXPECT_EQ(serialize_ui_error_text(e), json) << code.code;
    // Both writers give the same bytes.
    EXPECT_EQ(base::json::write_sorted(serialize_ui_error(e)), json) << code.code;
    EXPECT_EQ(base::json::write_sorted(to_invoke_error(e)), json) << code.code;
  }
  // The code "other" keeps whatever text it is handed.
  EXPECT_EQ(serialize_ui_error_text(ui_error_with_text(kOtherCode, "disk full")),
            R"({"code":"other","text":"disk full"})");
}

TEST(UiError, params_sort_by_key_replace_on_repeat_and_keep_integers) {
  // The title is set twice, and with_owned_param replaces "Old". The exit code goes straight into
  // params as an integer and must stay a JSON integer, negative sign included, not become its
  // text.
  UiError e = with_param(ui_error("game_crashed", "Game closed."), "title", "Old");
  e.params["exit_code"] = -1073741819;
  e = with_owned_param(std::move(e), "title", std::string("Space \"Duel\""));
  // The keys come out in byte order, so exit_code comes before title, and the inner quotes are
  // escaped.
  EXPECT_EQ(
      serialize_ui_error_text(e),
      R"({"code":"game_crashed","params":{"exit_code":-1073741819,"title":"Space \"Duel\""},"text":"Game closed."})");
  const auto value = to_invoke_error(e);
  ASSERT_TRUE(value.is_object());
  EXPECT_TRUE(value["params"]["exit_code"].is_number_integer());
}

TEST(UiError, service_errors_map_to_fixed_codes_or_their_display_text) {
  // A 503 whose code is not service_busy is not the busy answer. It maps to "other" with the
  // message that DepotError composes from status, code and text.
  const DepotError server = DepotError::Server{503, "maintenance", "back soon"};
  // The 409 case shows that the status matters as much as the code, and the loop below requires
  // that no mapped error carries params.
  const std::pair<DepotError, UiError> cases[] = {
      {DepotError::Auth{"whatever the service said"}, ui_error(kSignIn)},
      {DepotError::Network{"timed out"}, ui_error(kOffline)},
      {server, ui_error_with_text("other", "server refused the request (503 maintenance): back soon")},
      {DepotError::Server{503, "service_busy", "the service is busy with another change"}, ui_error(kServiceBusy)},
      {DepotError::Server{409, "service_busy", "not a busy answer"},
       ui_error_with_text("other", "server refused the request (409 service_busy): not a busy answer")},
      {DepotError::Other{"plain"}, ui_error_with_text("other", "plain")},
      {DepotError::Cancelled{}, ui_error_with_text("other", "operation cancelled")},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(api_error_to_ui(error), expected) << error.message();
    EXPECT_TRUE(api_error_to_ui(error).params.empty());
  }
}

// A bad id with a bad channel fails as unknown_game, which shows that the id is checked first.
TEST(CheckGameChannel, id_is_checked_before_channel) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string upper = "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B";
  struct Case {
    std::string game_id;
    std::string channel;
    const char* code;  // nullptr: accepted
  };
  // The cases cover both letter cases, a blank id, a channel in the wrong case, an empty channel,
  // the unhyphenated, braced and urn forms, a non-hex digit, and a 36-byte id whose fourth hyphen
  // sits one place late, so position 23 holds a digit.
  const Case cases[] = {
      {id, "stable", nullptr},
      {id, "beta", nullptr},
      {upper, "demo", nullptr},
      {"", "stable", "unknown_game"},
      {upper, "Stable", "unknown_channel"},
      {id, "", "unknown_channel"},
      {"0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", "stable", "unknown_game"},
      {"{" + id + "}", "stable", "unknown_game"},
      {"urn:uuid:" + id, "stable", "unknown_game"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", "stable", "unknown_game"},
      {"0190a1b2-c3d4-7e5f-8a9b0-c1d2e3f4a5b", "stable", "unknown_game"},
      {"nonsense", "nonsense", "unknown_game"},
  };
  for (const auto& c : cases) {
    auto r = check_game_channel(c.game_id, c.channel);
    if (c.code == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.game_id << " " << c.channel;
    } else {
      // ASSERT ends the case before r.error() would be read from a result that holds no error.
      ASSERT_FALSE(r.has_value()) << c.game_id << " " << c.channel;
      EXPECT_EQ(r.error().code, c.code) << c.game_id << " " << c.channel;
    }
  }
}

}  // namespace
}  // namespace velmarix::ui
