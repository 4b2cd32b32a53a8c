// The chunk storage behind signed addresses. Uploads are checked against the
// declared build's manifest (size, stored size and hash) before they are
// kept, so the storage never holds a body that does not match its name; a
// body that passed makes its chunk the uploading studio's (chunk_owners).
// An upload's address, its build and its declared length are checked before
// its body is read; the body goes to a file as it arrives and is held in
// memory only to be checked, in a slot of LargeBodies. A download is
// answered from the chunk's file (http_server.hpp, send_file), whole or the one range
// a chunk source asks for.
#include "content/manifest.hpp"
#include "content/store.hpp"
#include "local-service/body_handlers.hpp"
#include "local-service/http_server.hpp"
#include "local-service/http.hpp"
#include "local-service/publish_rules.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/storage_urls.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

// A stored chunk: the frame of at most 16 MiB of content and its slack.
constexpr std::size_t kChunkBodyLimit = content::kMaxChunkSize + content::kStoredBodySlack;

// Sends the refusal of an address that is not valid; true when it is.
bool address_valid(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
                   std::string_view build_id, std::string_view hash) {
  switch (check_storage_url(ctx, build_id, hash, req.get_param_value("expires"), req.get_param_value("signature"))) {
    case UrlVerdict::Valid:
      return true;
    case UrlVerdict::Expired:
      send_error(res, 403, "expired", "the storage address has expired");
      return false;
    case UrlVerdict::BadSignature:
      break;
  }
  send_error(res, 403, "forbidden", "the storage address is not valid");
  return false;
}

}  // namespace

void add_storage_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get(R"(/storage/chunks/([^/]+))", HttpServer::OnLoop{}, [&ctx](const httplib::Request& req,
                                                                                  httplib::Response& res) {
    std::string hash = req.matches[1];
    if (!is_chunk_hash(hash)) return send_error(res, 404, "not_found", "no such chunk");
    if (req.has_param("build")) return send_error(res, 403, "forbidden", "the storage address is not valid");
    if (!address_valid(ctx, req, res, "", hash)) return;
    send_file(req, res, ctx.chunks->path_of(hash), "application/octet-stream", "no such chunk");
  });

  api.Put(R"(/storage/chunks/([^/]+))", kChunkBodyLimit, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                                const HttpServer::BodyReader& read) {
    std::string hash = req.matches[1];
    std::string build_id = req.get_param_value("build");
    if (!is_chunk_hash(hash)) return send_error(res, 404, "not_found", "no such chunk");
    if (build_id.empty()) return send_error(res, 403, "forbidden", "the storage address is not valid");
    if (!address_valid(ctx, req, res, build_id, hash)) return;
    std::int64_t size = 0, stored_size = 0;
    std::string studio_id;
    // Looked up once, outside the Session, which holds a database connection:
    // chunk files are never removed while the service runs, so a chunk
    // stored now is still stored once the body has been checked.
    const bool stored = ctx.chunks->has(hash);
    {
      auto s = ctx.db->session();
      auto row = s.one(
          "SELECT build_chunks.size, build_chunks.stored_size, builds.game_id, builds.status, builds.created_by, "
          "games.studio_id, EXISTS (SELECT 1 FROM chunk_owners WHERE chunk_owners.hash = build_chunks.hash AND "
          "chunk_owners.studio_id = games.studio_id) AS owned "
          "FROM build_chunks JOIN builds ON builds.id = build_chunks.build_id JOIN games ON games.id = builds.game_id "
          "WHERE build_chunks.build_id = ? AND build_chunks.hash = ?",
          {build_id, hash});
      if (!row) return send_internal(res, row.error());
      if (!*row) return send_error(res, 404, "not_found", "the build has no such chunk");
      // The address outlives the request that handed it out: whoever declared
      // the build must still be allowed to publish it, so that a revoke (of
      // the studio's access or of the member's role) holds at once.
      if (!may_publish(s, Caller{(*row)->text("created_by"), {}}, (*row)->text("game_id"), res)) return;
      if ((*row)->text("status") != "uploading") {
        return send_error(res, 409, "conflict", "the build is no longer open for uploads");
      }
      size = (*row)->integer("size");
      stored_size = (*row)->integer("stored_size");
      studio_id = (*row)->text("studio_id");
      if ((*row)->integer("owned") != 0 && stored) {
        return send_error(res, 409, "conflict", "the chunk is already stored");
      }
    }
    // The length is a number within the route's limit (HttpServer).
    const auto length = std::stoll(req.get_header_value("Content-Length"));
    if (length != stored_size) {
      return send_error(res, 422, "integrity",
                        "chunk " + hash + ": the body has " + std::to_string(length) + " bytes, the manifest says " +
                            std::to_string(stored_size));
    }
    auto incoming = ctx.chunks->receive(hash);
    if (!incoming) return send_internal(res, incoming.error());
    if (!receive_into(*incoming, read, res)) return;
    {
      auto slot = large_body_slot(ctx, res);
      if (!slot) return;
      auto body = incoming->read_back();
      if (!body) return send_internal(res, body.error());
      auto content = content::verify_chunk(*body, hash, static_cast<std::uint64_t>(size));
      if (!content) return send_error(res, 422, "integrity", content.error().message());
    }
    // The records go to the writer thread while the file is flushed, and the
    // answer waits for both; they need no order: a chunk recorded as this
    // studio's whose file is not in place (the service stopped between the
    // two, or placing failed) still counts as missing, so it is sent again.
    auto recorded = ctx.db->write_soon(
        [hash, studio_id, build_id, now = static_cast<std::int64_t>(ctx.now())](
            Transaction& tx) -> std::expected<void, std::string> {
          auto owned = tx.run("INSERT OR IGNORE INTO chunk_owners (hash, studio_id) VALUES (?, ?)", {hash, studio_id});
          if (!owned) return std::unexpected(owned.error());
          // The upload goes on: it is not abandoned while chunks keep arriving.
          auto progressed = tx.run(
              "INSERT INTO upload_progress (build_id, chunk_at) VALUES (?, ?) "
              "ON CONFLICT (build_id) DO UPDATE SET chunk_at = excluded.chunk_at",
              {build_id, now});
          if (!progressed) return std::unexpected(progressed.error());
          return {};
        });
    // A chunk another studio stored is not written again (the same hash
    // names the same bytes); the body proved this studio has it.
    if (!stored) {
      if (auto w = incoming->place(); !w) return send_internal(res, w.error());
    }
    if (auto r = recorded.wait(); !r) return send_not_begun(res, r.error());
    res.status = 201;
    res.set_content("{}", "application/json");
  });
}

}  // namespace velmarix::local_service
