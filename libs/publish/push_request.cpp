/*
 * Reads a publication request from JSON and checks its fields before a publication starts.
 * read_push_request looks up each name of kPushRequestFields in turn, requires it to be present
 * and a string, and builds the PushRequest from those strings in that same order. It reports the
 * first missing or mistyped field. validate_push_request then checks slug, game id, channel,
 * version, charter version and exe in a fixed order, and returns the UiError of the first rule
 * broken.
 */
#include "publish/push_request.hpp"

#include <algorithm>
#include <array>

#include "base/json_describe.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "publish/failures.hpp"

namespace velmarix::publish {
namespace {

constexpr const auto& kFields = kPushRequestFields;

// 1 to 32 bytes of ASCII letters, digits, '-' or '.'. Example: "2" passes, "" and "v 2" fail.
bool valid_charter_version(std::string_view v) {
  if (v.empty() || v.size() > 32) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

}  // namespace

std::expected<PushRequest, std::string> read_push_request(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + base::json::describe_value(value) + ", expected struct PushRequest");
  // The strings are kept by field position and passed positionally, so the order of
  // kPushRequestFields must match PushRequest's member order.
  std::array<std::string, kFields.size()> out;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto it = value.find(kFields[i]);
    // Only the listed names are looked up; any other keys in the object are ignored.
    if (it == value.end()) return std::unexpected("missing field `" + std::string(kFields[i]) + "`");
    if (!it->is_string())
      return std::unexpected("invalid type: " + base::json::describe_value(*it) + ", expected a string");
    out[i] = it->get<std::string>();
  }
  return PushRequest{std::move(out[0]), std::move(out[1]), std::move(out[2]), std::move(out[3]),
                     std::move(out[4]), std::move(out[5]), std::move(out[6])};
}

bool valid_version(std::string_view version) {
  // Text that is not UTF-8 is refused outright: it could not be shown, and
  // the manifest that would carry it must be UTF-8.
  if (!base::is_valid_utf8(version)) return false;
  // Counts Unicode scalars, not bytes, so 64 non-ASCII characters still pass.
  const std::size_t n = base::scalar_count(version);
  if (n < 1 || n > 64) return false;
  // Refuses leading or trailing white space by comparing the trimmed length with the whole.
  if (base::trim_white_space(version).size() != version.size()) return false;
  return !base::has_control(version);
}

bool valid_slug(std::string_view slug) {
  // 1 to 64 bytes of lowercase a–z, digits or '-'. Example: "my-game" passes, "My-Game" and
  // "../me" fail.
  if (slug.empty() || slug.size() > 64) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::expected<void, ui::UiError> validate_push_request(const PushRequest& request,
                                                       const std::vector<std::string>& exes) {
  using ui::ui_error;
  if (!valid_slug(request.slug) || !base::is_hyphenated_uuid(request.game_id))
    return std::unexpected(ui_error(kUnknownGame));
  if (request.channel != "stable" && request.channel != "beta" && request.channel != "demo") {
    return std::unexpected(ui_error(kUnknownChannel));
  }
  if (!valid_version(request.version)) return std::unexpected(ui_error(kInvalidVersion));
  if (!valid_charter_version(request.charter_version)) return std::unexpected(ui_error(kCharterMissing));
  // With no executables found, the answer is kNoExe rather than a request to choose one.
  if (exes.empty()) return std::unexpected(ui_error(kNoExe));
  if (std::find(exes.begin(), exes.end(), request.exe) == exes.end()) return std::unexpected(ui_error(kChooseExe));
  return {};
}

}  // namespace velmarix::publish
