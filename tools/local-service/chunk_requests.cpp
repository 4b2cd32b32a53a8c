/*
 * Builds the handler that hands out signed chunk addresses for one build. The steps run in a fixed
 * order: authenticate the caller, parse and bound the hash list, fix one expiry time, then in a
 * single database session run the build check and look up each hash in build_chunks. The session
 * ends before the JSON is sent. Malformed hashes and hashes outside the build are dropped
 * silently, so the answer may hold fewer urls than asked for, or none.
 */
#include "local-service/chunk_requests.hpp"

#include <optional>
#include <vector>

#include "base/time_text.hpp"
#include "local-service/chunk_files.hpp"

namespace velmarix::local_service {
namespace {

constexpr std::size_t kMaxHashesPerRequest = 500;

// None, with a 400 answer sent, for anything but a list of at most 500 texts.
std::optional<std::vector<std::string>> requested_hashes(const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req, res);
  if (!body) return std::nullopt;
  auto it = body->find("hashes");
  // A missing key, a non-array and a list of 501 or more entries all get the same 400; an empty
  // list passes and yields an empty urls object.
  if (it == body->end() || !it->is_array() || it->size() > kMaxHashesPerRequest) {
    send_error(res, 400, "validation_failed", "hashes: a list of at most 500 chunk hashes");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& h : *it) {
    // One non-text entry rejects the whole request, even when the others are valid.
    if (!h.is_string()) {
      send_error(res, 400, "validation_failed", "hashes: expected texts");
      return std::nullopt;
    }
    out.push_back(h.get<std::string>());
  }
  return out;
}

std::expected<nlohmann::ordered_json, std::string> chunk_urls_answer(Session& s, const std::string& build_id,
                                                                     const std::vector<std::string>& hashes,
                                                                     std::uint64_t expires,
                                                                     const ChunkAddress& address) {
  nlohmann::ordered_json urls = nlohmann::ordered_json::object();
  for (const auto& hash : hashes) {
    // A malformed hash is dropped before any query, so it never reaches the database or the
    // address function.
    if (!is_chunk_hash(hash)) continue;
    auto known = s.one("SELECT 1 FROM build_chunks WHERE build_id = ? AND hash = ?", {build_id, hash});
    // A database failure ends the whole answer; no partial list of urls is returned.
    if (!known) return std::unexpected(known.error());
    // A hash listed twice overwrites its own key, so it appears once in the answer.
    if (*known) urls[hash] = address(build_id, hash, expires);
  }
  nlohmann::ordered_json out;
  out["urls"] = std::move(urls);
  out["expires_at"] = base::format_unix_time(expires);
  return out;
}

}  // namespace

httplib::Server::Handler chunk_urls_handler(const ServiceContext& ctx, ChunkBuildCheck check, ChunkAddress address) {
  // ctx is captured by reference, so the context must outlive the server that holds this handler.
  return [&ctx, check = std::move(check), address = std::move(address)](const httplib::Request& req,
                                                                        httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string build_id = req.matches[1];
    auto hashes = requested_hashes(req, res);
    if (!hashes) return;
    // Computed once, so every address and expires_at share one instant: now 1000 with a ttl of
    // 3600 gives 4600.
    const std::uint64_t expires = ctx.now() + ctx.options.storage_url_ttl;
    nlohmann::ordered_json out;
    {
      auto s = ctx.db->session();
      // The check sends its own refusal or fault; the handler only returns.
      if (!check(s, *caller, build_id, res)) return;
      auto answer = chunk_urls_answer(s, build_id, *hashes, expires, address);
      if (!answer) return send_internal(res, answer.error());
      out = std::move(*answer);
    }
    send_json(res, 200, out);
  };
}

}  // namespace velmarix::local_service
