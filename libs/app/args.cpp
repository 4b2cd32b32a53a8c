/*
 * Implements Args' typed reads over an Invocation's payload. Keyed reads go through lookup, or
 * repeat its checks in optional_string, so a bytes payload or a value flagged too deep fails
 * before the JSON is touched. Failures are wrapped by fail into the bridge's invalid-args text
 * naming the command and the key. A record argument such as GameRef first refuses fields the
 * reader saw twice, then reads its string fields from an object or a positional array.
 */
#include "app/args.hpp"

#include <algorithm>
#include <array>

#include "base/json_describe.hpp"

namespace velmarix::app {
namespace {

// Reads `names` as strings, by name from an object (other keys ignored) or, with allow_array, in
// order from an array; the first missing or non-string field fails, e.g. ["a","b"] for three names
// gives "invalid length 2, expected struct GameRef with 3 elements".
template <class Record>
std::expected<std::vector<std::string>, std::string> read_string_fields(const nlohmann::json& value,
                                                                        std::string_view record,
                                                                        const std::vector<std::string_view>& names,
                                                                        bool allow_array) {
  std::vector<std::string> out;
  if (value.is_object()) {
    for (auto name : names) {
      auto it = value.find(name);
      if (it == value.end()) return std::unexpected("missing field `" + std::string(name) + "`");
      if (!it->is_string()) return std::unexpected(type_mismatch(*it, "a string"));
      out.push_back(it->get<std::string>());
    }
    return out;
  }
  if (allow_array && value.is_array()) {
    if (value.size() != names.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " +
                             std::string(record) + " with " + std::to_string(names.size()) + " elements");
    }
    for (const auto& item : value) {
      if (!item.is_string()) return std::unexpected(type_mismatch(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  // A string, number, null, or an array when arrays are not allowed is a type mismatch naming the
  // struct.
  return std::unexpected(type_mismatch(value, "struct " + std::string(record)));
}

}  // namespace

// The parsed object holds each key once, so a field given twice is known only from the
// repeated_keys the reader recorded; repeated keys outside `fields` pass, and so does a key with
// no recorded flaws.
std::expected<void, std::string> Args::fields_once(std::string_view key,
                                                   std::span<const std::string_view> fields) const {
  const auto* f = flaws(key);
  if (f == nullptr) return {};
  for (const auto& repeated : f->repeated_keys) {
    if (std::find(fields.begin(), fields.end(), repeated) != fields.end()) {
      return std::unexpected(fail(key, "duplicate field `" + repeated + "`"));
    }
  }
  return {};
}

std::string type_mismatch(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + base::json::describe_value(found) + ", expected " + std::string(expected);
}

std::string Args::fail(std::string_view key, std::string_view reason) const {
  return invalid_args_text(command_, key, reason);
}

const ArgumentFlaws* Args::flaws(std::string_view key) const {
  auto it = invocation_.flaws.find(key);
  return it == invocation_.flaws.end() ? nullptr : &it->second;
}

std::expected<const nlohmann::json*, std::string> Args::lookup(std::string_view key) const {
  // Checked first: a bytes payload has no keys, so every keyed read fails with this text whatever
  // the key.
  if (std::holds_alternative<RawBytes>(invocation_.payload)) {
    return std::unexpected(fail(key, "command " + std::string(command_) + " expected a value for key " +
                                         std::string(key) + " but the IPC call used a bytes payload"));
  }
  // The value was cut out while the text was read: refused before anything
  // copies or walks it.
  if (const auto* f = flaws(key); f != nullptr && f->too_deep)
    return std::unexpected(fail(key, ArgumentFlaws::kTooDeep));
  // Past the checks above the payload is JSON; a payload that is not an object falls through to
  // the missing-key failure.
  const auto& args = std::get<nlohmann::json>(invocation_.payload);
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return std::unexpected(fail(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> Args::string(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(fail(key, type_mismatch(**v, "a string")));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(fail(key, type_mismatch(**v, "a boolean")));
  return (*v)->get<bool>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_string(std::string_view key) const {
  // Same checks in the same order as lookup, reusing its bytes-payload text, but an absent key, a
  // null value or a non-object payload gives an empty optional rather than a failure.
  if (std::holds_alternative<RawBytes>(invocation_.payload)) return std::unexpected(lookup(key).error());
  if (const auto* f = flaws(key); f != nullptr && f->too_deep)
    return std::unexpected(fail(key, ArgumentFlaws::kTooDeep));
  const auto& args = std::get<nlohmann::json>(invocation_.payload);
  if (!args.is_object()) return std::optional<std::string>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fail(key, type_mismatch(*it, "a string")));
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<nlohmann::json, std::string> Args::any(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

std::expected<GameRef, std::string> Args::game(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  // Runs after lookup, so a missing key reports missing rather than duplicate; lookup and
  // fields_once return wrapped text, while read_string_fields' bare reason is wrapped by fail
  // below.
  static constexpr std::array<std::string_view, 3> kGameRefFields = {"id", "slug", "title"};
  if (auto once = fields_once(key, kGameRefFields); !once) return std::unexpected(once.error());
  auto fields = read_string_fields<GameRef>(**v, "GameRef", {"id", "slug", "title"}, true);
  if (!fields) return std::unexpected(fail(key, fields.error()));
  auto& f = *fields;
  // The vector holds exactly three strings in the order of `names`: id, slug, title.
  return GameRef{std::move(f[0]), std::move(f[1]), std::move(f[2])};
}

}  // namespace velmarix::app
