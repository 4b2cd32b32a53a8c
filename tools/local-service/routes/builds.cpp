// Installing: the current build of a channel, its signed manifest, and
// download addresses for its chunks, each only for an account that may
// install the game. A refusal is a 403, which the client shows as a game
// that is not available.
#include "local-service/chunk_requests.hpp"
#include "local-service/entitlement.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/storage_urls.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

void add_build_routes(HttpServer& api, const ServiceContext& ctx) {
  // The first capture is the game id, the second the channel name.
  api.Get(R"(/v1/games/([^/]+)/channels/([^/]+)/build)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string game_id = req.matches[1];
    std::string channel = req.matches[2];
    // A game id that is not in id form is answered like an unknown game, with a 404.
    if (!is_uuid(game_id)) return send_error(res, 404, "not_found", "no such game");
    if (!is_channel(channel)) return send_error(res, 400, "validation_failed", "channel: expected stable, beta or demo");
    std::optional<std::string> platform;
    // Without the parameter platform stays empty and is bound below as NULL.
    if (req.has_param("platform")) platform = req.get_param_value("platform");
    auto s = ctx.db->session();
    // The game's existence is checked before the rights, so an unknown game is a 404 and never a
    // 403.
    auto game = s.one("SELECT id FROM games WHERE id = ?", {game_id});
    if (!game) return send_internal(res, game.error());
    if (!*game) return send_error(res, 404, "not_found", "no such game");
    // The last argument is true only for the demo channel, letting may_install apply its demo
    // rule.
    auto allowed = may_install(s, caller->user_id, game_id, channel == "demo");
    if (!allowed) return send_internal(res, allowed.error());
    if (!*allowed) return send_error(res, 403, "forbidden", "this account may not install this game");
    // Without a platform, the channel's first build in platform order.
    auto row = s.one(
        "SELECT builds.id AS build_id, builds.version, builds.manifest_id, builds.download_size, builds.install_size "
        "FROM channels JOIN builds ON builds.id = channels.build_id "
        "WHERE channels.game_id = ? AND channels.channel = ? AND (? IS NULL OR channels.platform = ?) "
        "ORDER BY channels.platform LIMIT 1",
        {game_id, channel, platform ? Value(*platform) : Value(nullptr), platform ? Value(*platform) : Value(nullptr)});
    if (!row) return send_internal(res, row.error());
    if (!*row) return send_error(res, 404, "not_found", "this game has no build on that channel for that platform");
    const Row& r = **row;
    nlohmann::ordered_json out;
    out["build_id"] = r.text("build_id");
    out["version"] = r.text("version");
    out["manifest_id"] = r.text("manifest_id");
    out["download_size"] = r.integer("download_size");
    out["install_size"] = r.integer("install_size");
    // Always the same fixed value from this service.
    out["scan_status"] = "skipped_local";
    send_json(res, 200, out);
  });

  api.Get(R"(/v1/builds/([^/]+)/manifest)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    const std::string build_id = req.matches[1];
    std::string manifest_id;
    {
      auto s = ctx.db->session();
      // Only a build with status 'ready' has a manifest to give; any other status is answered like
      // a missing build.
      auto found = s.one("SELECT manifest_id FROM builds WHERE id = ? AND status = 'ready'", {build_id});
      if (!found) return send_internal(res, found.error());
      if (!*found) return send_error(res, 404, "not_found", "no ready build with this id");
      auto allowed = may_install_build(s, caller->user_id, build_id);
      if (!allowed) return send_internal(res, allowed.error());
      if (!*allowed) return send_error(res, 403, "forbidden", "this account may not install this build");
      // The manifest id is copied out of the session's row because the session ends with this
      // block.
      manifest_id = (*found)->text("manifest_id");
    }
    // Rights are checked on every request; the answer, the same for every
    // caller who may have it, is made once per build and shared.
    auto answer = ctx.manifest_answers->answer(build_id + " " + manifest_id, [&]() -> ManifestAnswers::Made {
      // The row is moved out of the inner block so its session is closed before the slow escaping
      // starts.
      std::optional<Row> row;
      {
        auto s = ctx.db->session();
        auto found = s.one(
            "SELECT build_manifests.manifest, builds.signature, builds.key_id FROM builds JOIN build_manifests ON "
            "build_manifests.build_id = builds.id WHERE builds.id = ? AND builds.manifest_id = ?",
            {build_id, manifest_id});
        if (!found) return std::unexpected(found.error());
        // Reaching this means a ready build whose manifest row is absent; it becomes an error of
        // the shared answer, which the route answers with a 500.
        if (!*found) return std::unexpected("the manifest of build " + build_id + " is missing");
        row = std::move(*found);
      }
      // Escaping a large manifest takes a while: every request needs a read
      // connection, and this one has gone back to the pool before.
      nlohmann::ordered_json out;
      out["manifest"] = row->text("manifest");
      out["signature"] = row->text("signature");
      out["key_id"] = row->text("key_id");
      // The JSON is dumped to text once, and that text is what every caller of this build
      // receives.
      return out.dump();
    }, HttpServer::current_connection());
    // A busy refusal becomes a 503 asking the client to retry after one second; every other error
    // is a 500.
    if (!answer && answer.error().busy) {
      res.set_header("Retry-After", "1");
      return send_error(res, 503, "service_busy", "the service is busy with other large answers: try again");
    }
    if (!answer) return send_internal(res, answer.error().message);
    send_json(res, 200, std::move(*answer));
  });

  // chunk_urls_handler takes a check and a URL maker; the check returns false only after it has
  // written the refusal itself.
  api.Post(R"(/v1/builds/([^/]+)/chunks/download-urls)",
           chunk_urls_handler(
               ctx,
               [](Session& s, const Caller& caller, const std::string& build_id, httplib::Response& res) {
                 // The same ready-build and rights checks as the manifest route, so chunk
                 // addresses are never handed out where the manifest would be refused.
                 auto build = s.one("SELECT id FROM builds WHERE id = ? AND status = 'ready'", {build_id});
                 if (!build) {
                   send_internal(res, build.error());
                   return false;
                 }
                 if (!*build) {
                   send_error(res, 404, "not_found", "no ready build with this id");
                   return false;
                 }
                 auto allowed = may_install_build(s, caller.user_id, build_id);
                 if (!allowed) {
                   send_internal(res, allowed.error());
                   return false;
                 }
                 if (!*allowed) {
                   send_error(res, 403, "forbidden", "this account may not install this build");
                   return false;
                 }
                 return true;
               },
               [&ctx](const std::string&, const std::string& hash, std::uint64_t expires) {
                 return download_url(ctx, hash, expires);
               }));
}

}  // namespace velmarix::local_service
