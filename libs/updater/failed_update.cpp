/*
 * Turns the record of a release that did not start into compact JSON and back, and decides whether
 * it still holds. The two-argument read_failed_update clamps a future date to `now` and writes it
 * back, so the pause that failed_update_holds checks starts no later than this start.
 */
#include "updater/failed_update.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "content/write_file_atomic.hpp"

namespace velmarix::updater {

std::string failed_update_to_json(const FailedUpdate& failed) {
  nlohmann::ordered_json j;
  j["version"] = failed.version;
  j["previous_version"] = failed.previous_version;
  j["reason"] = failed.reason;
  j["failed_at"] = failed.failed_at;
  j["stage"] = failed.stage == FailedUpdate::Stage::Exchange ? "exchange" : "start";
  // The replace handler puts replacement characters in place of invalid UTF-8, for example in a
  // reason, instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<FailedUpdate> read_failed_update(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A record is a few hundred bytes; anything far larger is not one.
  std::string text;
  // At most 64 KiB are read; a longer file is cut off, fails to parse and gives no record.
  text.resize(64 * 1024);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // With exceptions off, bad JSON parses to a discarded value, which is not an object.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto text_at = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto version = text_at("version");
  auto previous = text_at("previous_version");
  auto reason = text_at("reason");
  auto at = j.find("failed_at");
  // A negative or fractional failed_at is not unsigned, so such a record is rejected.
  if (!version || !previous || !reason || at == j.end() || !at->is_number_unsigned()) return std::nullopt;
  // A missing or unknown stage reads as Start.
  auto stage = text_at("stage");
  return FailedUpdate{*version, *previous, *reason, at->get<std::uint64_t>(),
                      stage && *stage == "exchange" ? FailedUpdate::Stage::Exchange : FailedUpdate::Stage::Start};
}

std::optional<FailedUpdate> read_failed_update(const std::filesystem::path& path, std::uint64_t now) {
  auto failed = read_failed_update(path);
  // For example, failed_at 1000 read at now 900 becomes 900 and is rewritten; a failed write is
  // ignored and the clamped record is still returned.
  if (!failed || failed->failed_at <= now) return failed;
  failed->failed_at = now;
  // Were it not written, the next start would count from its own moment,
  // and a player who starts the client daily would never see the day end.
  (void)content::write_file_atomic(path, failed_update_to_json(*failed));
  return failed;
}

bool failed_update_holds(const FailedUpdate& failed, std::string_view current_version, std::uint64_t now) {
  if (failed.previous_version != current_version) return false;
  const auto pause = static_cast<std::uint64_t>(std::chrono::seconds(kFailedUpdatePause).count());
  // Testing now < failed_at first keeps the subtraction from wrapping. With a pause of 86400,
  // failed_at 1000 still holds at now 50000 but no longer at now 88000.
  return now < failed.failed_at || now - failed.failed_at < pause;
}

std::string failed_update_message(const FailedUpdate& failed) {
  const std::string what = failed.stage == FailedUpdate::Stage::Exchange
                               ? " started but could not take the client's place ("
                               : " did not start (";
  return "The update to version " + failed.version + what + failed.reason + "), so version " + failed.previous_version +
         " was put back. Version " + failed.version + " is not installed again for a day; a newer release is.";
}

}  // namespace velmarix::updater
