#pragma once
// Decoding of command arguments, the same for the quick and the slow
// commands: the value is looked up under its key (keys no argument names are
// ignored; a payload that is not an object has no keys), a missing required
// key, a raw-bytes payload, a value nested too deep to be read (cut out when
// the call's text was read, app/call_text.hpp), a record field given twice
// and a value of the wrong type each fail with the bridge's
// "invalid args `{key}` for command `{command}`: {reason}". Pure.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <span>

#include <nlohmann/json.hpp>

#include "app/bridge.hpp"
#include "downloads/entry.hpp"

namespace velmarix::app {

using downloads::GameRef;

class Args {
 public:
  Args(const Invocation& invocation, std::string_view command) : invocation_(invocation), command_(command) {}

  std::expected<std::string, std::string> string(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Empty when the key is absent or its value is null.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  // Any JSON value, null included.
  std::expected<nlohmann::json, std::string> any(std::string_view key) const;
  // An object with the string keys "id", "slug", "title", or an array of
  // exactly three strings in that order.
  std::expected<GameRef, std::string> game(std::string_view key) const;
  // Fails with the reader's message for the first of the record's `fields`
  // that the argument's object named twice ("duplicate field `id`").
  std::expected<void, std::string> fields_once(std::string_view key, std::span<const std::string_view> fields) const;

 private:
  // The value, or the failure text for a missing key or a bytes payload.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view reason) const;
  const ArgumentFlaws* flaws(std::string_view key) const;

  const Invocation& invocation_;
  std::string_view command_;
};

// The JSON reader's message for a value that is not of the expected kind,
// such as "invalid type: null, expected a string".
std::string type_mismatch(const nlohmann::json& found, std::string_view expected);

}  // namespace velmarix::app
