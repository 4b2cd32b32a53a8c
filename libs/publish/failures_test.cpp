/*
 * Checks that push_error_to_ui and the three builders with parameters produce the exact JSON the
 * interface receives, comparing the dumped text of serialize_ui_error whole. Each case pins the
 * code, the params object and the fixed English text together, so a changed code string, reworded
 * text or moved key breaks a case here.
 */
#include "publish/failures.hpp"

#include <gtest/gtest.h>

namespace velmarix::publish {
namespace {

using content::DepotError;

// The table covers each DepotError kind. Cancelled, Auth and Network map to fixed codes with no
// params. Server refusals map by their service code. The remaining kinds become "other" with their
// message, prefixed with words of their own such as "invalid manifest: ".
TEST(PushErrorToUi, maps_each_depot_error_to_its_code_text_and_params) {
  struct Case {
    DepotError error;
    std::string json;
  };
  // publish_hold and step_up_required are recognised under any status (409 and 500 here).
  // forbidden and the four publish_closed codes count only under 403. Four service codes collapse
  // onto the one publish_closed text.
  const std::vector<Case> cases = {
      {DepotError::Cancelled{}, R"({"code":"push_cancelled","text":"Upload cancelled."})"},
      {DepotError::Auth{"expired"}, R"({"code":"sign_in","text":"Sign in to continue."})"},
      {DepotError::Network{"down"},
       R"({"code":"offline","text":"Can't reach Velmarix. Your installed games still work."})"},
      {DepotError::Server{409, "publish_hold", "x"},
       R"({"code":"publish_hold","text":"Publishing on Stable is on hold for this account for now (48 hours after it was created)."})"},
      {DepotError::Server{500, "step_up_required", "x"},
       R"({"code":"step_up_required","text":"Publishing on Stable needs a recent two-step sign-in. Finish on the website."})"},
      {DepotError::Server{422, "charter_incomplete", "x"},
       R"({"code":"charter_missing","text":"Sign the charter for this game before you upload a build."})"},
      {DepotError::Server{403, "forbidden", "x"},
       R"({"code":"publish_forbidden","text":"Your role in this studio does not allow publishing builds."})"},
      {DepotError::Server{403, "publish_closed", "x"},
       R"({"code":"publish_closed","text":"Your studio isn't allowed to publish builds yet."})"},
      {DepotError::Server{403, "publish_not_allowed", "x"},
       R"({"code":"publish_closed","text":"Your studio isn't allowed to publish builds yet."})"},
      {DepotError::Server{403, "publish_access", "x"},
       R"({"code":"publish_closed","text":"Your studio isn't allowed to publish builds yet."})"},
      {DepotError::Server{403, "publish_access_requested_pending", "x"},
       R"({"code":"publish_closed","text":"Your studio isn't allowed to publish builds yet."})"},
      // The 403-only codes under another status, and codes compared exactly.
      {DepotError::Server{500, "forbidden", "boom"},
       R"({"code":"other","params":{"api_code":"forbidden","status":500},"text":"boom"})"},
      {DepotError::Server{401, "publish_closed", "m"},
       R"({"code":"other","params":{"api_code":"publish_closed","status":401},"text":"m"})"},
      {DepotError::Server{403, "Forbidden", "m"},
       R"({"code":"other","params":{"api_code":"Forbidden","status":403},"text":"m"})"},
      {DepotError::Server{403, "http_error", ""},
       R"({"code":"other","params":{"api_code":"http_error","status":403},"text":""})"},
      {DepotError::Server{403, "review_required", "later"},
       R"({"code":"other","params":{"api_code":"review_required","status":403},"text":"later"})"},
      {DepotError::InvalidManifest{"the build folder is empty"},
       R"({"code":"other","text":"invalid manifest: the build folder is empty"})"},
      {DepotError::Integrity{"`a.pak` changed while it was being published"},
       R"({"code":"other","text":"integrity check failed: `a.pak` changed while it was being published"})"},
      {DepotError::Store{"the build was not declared"},
       R"({"code":"other","text":"chunk store error: the build was not declared"})"},
      {DepotError::Other{"file outside of the build folder"},
       R"({"code":"other","text":"file outside of the build folder"})"},
  };
  // The error's message is streamed on failure so the failing case is named. The JSON is compared
  // as one string, so the emitted key order (code, params, text) is part of what is checked.
  for (const auto& c : cases) {
    EXPECT_EQ(ui::serialize_ui_error(push_error_to_ui(c.error)).dump(), c.json) << c.error.message();
  }
}

// Each id or path appears twice: once as a param the interface can translate with, and once inside
// the English fallback text.
TEST(PublishFailures, build_ids_and_paths_stand_in_their_texts_and_params) {
  EXPECT_EQ(
      ui::serialize_ui_error(curation_notice("b-1")).dump(),
      R"({"code":"curation_locked","params":{"build_id":"b-1"},"text":"This game is in curation: its Stable )"
      R"(build cannot be replaced until it is released. Build b-1 is uploaded and ready, but not on the channel."})");
  EXPECT_EQ(ui::serialize_ui_error(cancelled_after_upload("b-2")).dump(),
            R"({"code":"push_cancelled_uploaded","params":{"build_id":"b-2"},"text":"Upload cancelled before the )"
            R"(build was put on its channel. Build b-2 is uploaded and ready, but not on the channel."})");
  // The path keeps '/' separators exactly as given.
  EXPECT_EQ(ui::serialize_ui_error(folder_has_link("data/link")).dump(),
            R"({"code":"folder_has_link","params":{"path":"data/link"},"text":"This folder contains a link or )"
            R"(junction (data/link). A build cannot contain links: copy the files instead."})");
}

}  // namespace
}  // namespace velmarix::publish
