#pragma once
// The failures of publishing as the interface receives them: the codes with
// their fixed English texts and parameters, and the mapping of a depot error
// met during a publication to a UiError. The interface translates by the code
// and falls back on the text, so both are part of its contract.
//
// Pure functions; any thread may call them.

#include <string_view>

#include "content/error.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::publish {

using ui::UiCode;
using ui::UiError;

inline constexpr UiCode kPushRunning{"push_running", "An upload is already in progress."};
inline constexpr UiCode kPickFolderAgain{"pick_folder_again", "Choose the build folder again."};
inline constexpr UiCode kInvalidVersion{"invalid_version", "Enter a version of 1 to 64 characters, for example 1.0.0."};
inline constexpr UiCode kCharterMissing{"charter_missing", "Sign the charter for this game before you upload a build."};
inline constexpr UiCode kNoExe{"no_exe", "This folder has no executable file. Choose the folder of a Linux build."};
inline constexpr UiCode kChooseExe{"choose_exe", "Choose the executable players launch, from the build folder."};
inline constexpr UiCode kPublishGameNotFound{"publish_game_not_found",
                                             "This game was not found, or your account cannot publish it."};
inline constexpr UiCode kBuildRejected{"build_rejected", "The build was rejected by the checks."};
inline constexpr UiCode kPushCancelled{"push_cancelled", "Upload cancelled."};
inline constexpr UiCode kPublishHold{
    "publish_hold", "Publishing on Stable is on hold for this account for now (48 hours after it was created)."};
inline constexpr UiCode kStepUpRequired{"step_up_required",
                                        "Publishing on Stable needs a recent two-step sign-in. Finish on the website."};
inline constexpr UiCode kPublishForbidden{"publish_forbidden",
                                          "Your role in this studio does not allow publishing builds."};
inline constexpr UiCode kPublishClosed{"publish_closed", "Your studio isn't allowed to publish builds yet."};
// Codes shared with the rest of the client.
using ui::kFolderMissing;
using ui::kOffline;
using ui::kOtherCode;
using ui::kSignIn;
using ui::kUnknownChannel;
using ui::kUnknownGame;

// "folder_has_link" with the relative path ('/' separators) as `path`.
UiError folder_has_link(std::string_view path);
// "push_cancelled_uploaded": cancelled after the build was finalized ready,
// before it was put on its channel; `build_id` names it.
UiError cancelled_after_upload(std::string_view build_id);
// "curation_locked": the Stable channel of a game in curation refused the
// build; `build_id` names the build that is uploaded all the same.
UiError curation_notice(std::string_view build_id);

// A depot error met during a publication. The service's refusals are told
// apart by their codes (compared byte for byte); whatever has no code of its
// own is "other" with the error's text (and, for a refusal, the HTTP status
// and the service's code as params).
UiError push_error_to_ui(const content::DepotError& error);

}  // namespace velmarix::publish
