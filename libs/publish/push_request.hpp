#pragma once
// PushRequest: what the interface asks to publish, and the rules it must pass
// before a publication starts. Pure functions over plain owned data.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui_error.hpp"

namespace velmarix::publish {

struct PushRequest {
  std::string folder_token;
  std::string game_id;
  std::string slug;
  std::string channel;
  std::string version;
  std::string exe;
  std::string charter_version;

  bool operator==(const PushRequest&) const = default;
};

// The keys of the request's seven strings, in their order.
inline constexpr std::array<std::string_view, 7> kPushRequestFields = {"folder_token",   "game_id", "slug",
                                                                       "channel",        "version", "exe",
                                                                       "charter_version"};

// Reads the request from a JSON object of seven strings (other keys are
// ignored). The error is the reason in the command bridge's words, such as
// "missing field `slug`".
std::expected<PushRequest, std::string> read_push_request(const nlohmann::json& value);

// 1 to 64 Unicode scalar values, no white space at either end, no control
// character.
bool valid_version(std::string_view version);

// Whether a slug may be published to: 1 to 64 bytes of '-', '0'-'9', 'a'-'z'.
// Only such a slug is ever put into a request path.
bool valid_slug(std::string_view slug);

// The first rule the request breaks, in order: slug and game id
// ("unknown_game"), channel, version, charter version, then the executable
// against `exes`, the folder's listed executables ("no_exe", "choose_exe").
std::expected<void, ui::UiError> validate_push_request(const PushRequest& request,
                                                       const std::vector<std::string>& exes);

}  // namespace velmarix::publish
