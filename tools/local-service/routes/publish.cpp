// Publishing: the game a studio member publishes to, declaring a build with
// its manifest, upload addresses for the chunks the storage lacks,
// finalizing (the build is signed once every chunk is stored), its status,
// and promoting it onto a channel.
#include <set>

#include "content/manifest.hpp"
#include "local-service/body_handlers.hpp"
#include "local-service/build_reviews.hpp"
#include "local-service/chunk_requests.hpp"
#include "local-service/http.hpp"
#include "local-service/publish_rules.hpp"
#include "local-service/received_bodies.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/storage_urls.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {
namespace {

// A declaration carries the manifest's text (at most 8 MiB) as a JSON
// string, in which each of its quotes and backslashes takes two bytes, and a
// few small fields.
constexpr std::size_t kDeclarationBodyLimit = 2 * content::kMaxManifestBytes + (64u << 10);

struct BuildRow {
  std::string game_id;
  std::string status;
  std::string manifest_id;
  std::string platform;
};

// The build, when the caller may publish to its game; none with the refusal
// (or the fault) sent.
std::optional<BuildRow> publishable_build(Session& s, const Caller& caller, const std::string& build_id,
                                          httplib::Response& res) {
  auto row = s.one("SELECT game_id, status, manifest_id, platform FROM builds WHERE id = ?", {build_id});
  if (!row) {
    send_internal(res, row.error());
    return std::nullopt;
  }
  if (!*row) {
    send_error(res, 404, "not_found", "no such build");
    return std::nullopt;
  }
  BuildRow build{(*row)->text("game_id"), (*row)->text("status"), (*row)->text("manifest_id"), (*row)->text("platform")};
  if (!may_publish(s, caller, build.game_id, res)) return std::nullopt;
  return build;
}

// The chunks of a build that its studio has not stored, in manifest order. A
// chunk another studio uploaded counts as missing: the storage says nothing
// of what others hold, and a build gets only content its studio had.
std::expected<std::vector<std::string>, std::string> missing_chunks(const ServiceContext& ctx, Session& s,
                                                                    const std::string& build_id) {
  auto rows = s.query(
      "SELECT build_chunks.hash, EXISTS (SELECT 1 FROM chunk_owners WHERE chunk_owners.hash = build_chunks.hash AND "
      "chunk_owners.studio_id = games.studio_id) AS owned FROM build_chunks "
      "JOIN builds ON builds.id = build_chunks.build_id JOIN games ON games.id = builds.game_id "
      "WHERE build_chunks.build_id = ? ORDER BY build_chunks.rowid",
      {build_id});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (const Row& r : *rows) {
    if (r.integer("owned") == 0 || !ctx.chunks->has(r.text("hash"))) out.push_back(r.text("hash"));
  }
  return out;
}

nlohmann::ordered_json status_json(const std::string& build_id, const BuildRow& b, const std::vector<std::string>& missing) {
  const bool ready = b.status == "ready";
  nlohmann::ordered_json out;
  out["build_id"] = build_id;
  out["status"] = b.status;
  out["steps"] = {{"uploaded", ready ? "passed" : "pending"},
                  {"scan", ready ? "skipped_local" : "pending"},
                  {"launch_test", ready ? "skipped_local" : "pending"},
                  {"ready", ready ? "passed" : "pending"}};
  out["scan_status"] = ready ? "skipped_local" : "pending";
  out["manifest_id"] = b.manifest_id;
  out["missing"] = missing;
  return out;
}

// Validates a declaration body; the manifest on success, or the refusal sent.
std::optional<content::Manifest> declared_manifest(const nlohmann::json& body, const std::string& game_id,
                                                 httplib::Response& res) {
  auto channel = text_member(body, "channel");
  if (!channel || !is_channel(*channel)) {
    send_error(res, 400, "validation_failed", "channel: expected stable, beta or demo");
    return std::nullopt;
  }
  auto charter = body.find("charter");
  if (charter == body.end() || !charter->is_object() || !text_member(*charter, "version") ||
      !charter->contains("commitments") || !(*charter)["commitments"].is_array()) {
    send_error(res, 400, "validation_failed", "charter: expected a version and its commitments");
    return std::nullopt;
  }
  const auto& commitments = (*charter)["commitments"];
  bool all = commitments.size() == 7;
  for (const auto& c : commitments) all = all && c.is_boolean() && c.get<bool>();
  if (!all) {
    send_error(res, 422, "charter_incomplete", "Sign every commitment to continue.");
    return std::nullopt;
  }
  auto tool = body.find("tool");
  if (tool == body.end() || !tool->is_object() || !text_member(*tool, "name") || !text_member(*tool, "version") ||
      !text_member(*tool, "os")) {
    send_error(res, 400, "validation_failed", "tool: expected name, version and os");
    return std::nullopt;
  }
  auto text = text_member(body, "manifest");
  if (!text) {
    send_error(res, 400, "validation_failed", "manifest: expected the manifest text");
    return std::nullopt;
  }
  auto manifest = content::parse_manifest(*text);
  if (!manifest) {
    send_error(res, 422, "invalid_manifest", manifest.error().message());
    return std::nullopt;
  }
  if (manifest->game_id != game_id) {
    send_error(res, 422, "invalid_manifest", "the manifest names another game");
    return std::nullopt;
  }
  return std::move(*manifest);
}

}  // namespace

void add_publish_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get(R"(/v1/publish/games/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string slug = req.matches[1];
    auto s = ctx.db->session();
    auto row = s.one("SELECT id, slug, title, status, studio_id FROM games WHERE slug = ?", {slug});
    if (!row) return send_internal(res, row.error());
    if (!*row) return send_error(res, 404, "not_found", "no game with this slug");
    if (!may_publish(s, *caller, (*row)->text("id"), res)) return;
    nlohmann::ordered_json out;
    out["id"] = (*row)->text("id");
    out["slug"] = (*row)->text("slug");
    out["title"] = (*row)->text("title");
    out["status"] = (*row)->text("status");
    out["studio_id"] = (*row)->text("studio_id");
    send_json(res, 200, out);
  });

  api.Post(R"(/v1/games/([^/]+)/builds)", kDeclarationBodyLimit, [&ctx](const httplib::Request& req,
                                                                       httplib::Response& res,
                                                                       const HttpServer::BodyReader& read) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string game_id = req.matches[1];
    // Who may publish to the game is known from the head: the body of a
    // caller who may not is never read. The write below asks again, inside
    // its transaction.
    {
      auto s = ctx.db->session();
      auto game = s.one("SELECT id FROM games WHERE id = ?", {game_id});
      if (!game) return send_internal(res, game.error());
      if (!*game) return send_error(res, 404, "not_found", "no such game");
      if (!may_publish(s, *caller, game_id, res)) return;
    }
    // The body passes through to the disk as it arrives, however slowly: the
    // slot is taken only once it is whole, so that slow declarations keep no
    // other studio's large body waiting. It is held to the end, as the
    // parsed declaration is.
    auto incoming = ctx.bodies->receive_passing();
    if (!incoming) return send_internal(res, incoming.error());
    if (!receive_into(*incoming, read, res)) return;
    auto slot = large_body_slot(ctx, res);
    if (!slot) return;
    std::optional<nlohmann::json> body;
    {
      auto bytes = incoming->read_back();
      if (!bytes) return send_internal(res, bytes.error());
      body = body_object(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), res);
      if (!body) return;
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    auto game = s.one("SELECT id FROM games WHERE id = ?", {game_id});
    if (!game) return send_internal(res, game.error());
    if (!*game) return send_error(res, 404, "not_found", "no such game");
    if (!may_publish(s, *caller, game_id, res)) return;
    auto manifest = declared_manifest(*body, game_id, res);
    if (!manifest) return;
    const std::string text = *text_member(*body, "manifest");
    const std::string build_id = manifest->build_id;

    auto existing = s.one(
        "SELECT builds.game_id, builds.status, build_manifests.manifest FROM builds "
        "JOIN build_manifests ON build_manifests.build_id = builds.id WHERE builds.id = ?",
        {build_id});
    if (!existing) return send_internal(res, existing.error());
    if (*existing) {
      // Declaring the same build again (a publisher that retries) answers
      // as the first time did; anything else under this id is refused.
      const Row& e = **existing;
      if (e.text("game_id") != game_id || e.text("status") != "uploading" || e.text("manifest") != text) {
        return send_error(res, 409, "conflict", "a build with this id already exists");
      }
    } else {
      auto made = s.run(
          "INSERT INTO builds (id, game_id, platform, version, manifest_id, status, channel, install_size, "
          "download_size, created_by, created_at) VALUES (?, ?, ?, ?, ?, 'uploading', ?, ?, ?, ?, ?)",
          {build_id, game_id, manifest->platform, manifest->version, content::compute_manifest_id(text),
           *text_member(*body, "channel"), static_cast<std::int64_t>(manifest->install_size),
           static_cast<std::int64_t>(manifest->download_size), caller->user_id, static_cast<std::int64_t>(ctx.now())});
      if (!made) return send_internal(res, made.error());
      made = s.run("INSERT INTO build_manifests (build_id, manifest) VALUES (?, ?)", {build_id, text});
      if (!made) return send_internal(res, made.error());
      for (const auto& c : manifest->chunks) {
        auto r = s.run("INSERT OR IGNORE INTO build_chunks (build_id, hash, size, stored_size) VALUES (?, ?, ?, ?)",
                       {build_id, c.hash, static_cast<std::int64_t>(c.size), static_cast<std::int64_t>(c.stored_size)});
        if (!r) return send_internal(res, r.error());
      }
      // A newer build of the game for the channel and platform replaces an
      // upload the publisher left unfinished, which would otherwise show as
      // uploading. An upload for another channel goes on: a studio may
      // publish a Demo while its Beta uploads.
      auto left = s.run(
          "UPDATE builds SET status = 'abandoned' WHERE game_id = ? AND platform = ? AND channel = ? AND "
          "status = 'uploading' AND id != ?",
          {game_id, manifest->platform, *text_member(*body, "channel"), build_id});
      if (!left) return send_internal(res, left.error());
      if (auto c = s.commit(); !c) return send_internal(res, c.error());
    }
    auto missing = missing_chunks(ctx, s, build_id);
    if (!missing) return send_internal(res, missing.error());
    nlohmann::ordered_json out;
    out["build_id"] = build_id;
    out["status"] = "uploading";
    out["missing"] = *missing;
    send_json(res, 200, out);
  });

  api.Post(R"(/v1/builds/([^/]+)/chunks/upload-urls)",
           chunk_urls_handler(
               ctx,
               [](Session& s, const Caller& caller, const std::string& build_id, httplib::Response& res) {
                 auto build = publishable_build(s, caller, build_id, res);
                 if (!build) return false;
                 if (build->status != "uploading") {
                   send_error(res, 409, "conflict", "the build is no longer open for uploads");
                   return false;
                 }
                 return true;
               },
               [&ctx](const std::string& build_id, const std::string& hash, std::uint64_t expires) {
                 return upload_url(ctx, build_id, hash, expires);
               }));

  api.Post(R"(/v1/builds/([^/]+)/finalize)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string build_id = req.matches[1];
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    auto build = publishable_build(s, *caller, build_id, res);
    if (!build) return;
    if (build->status == "abandoned") {
      return send_error(res, 409, "conflict", "the upload of this build was abandoned; publish it as a new build");
    }
    if (build->status == "uploading") {
      auto missing = missing_chunks(ctx, s, build_id);
      if (!missing) return send_internal(res, missing.error());
      if (!missing->empty()) {
        return send_error(res, 409, "chunks_missing",
                          std::to_string(missing->size()) + " chunks of this build are not uploaded yet");
      }
      auto text = s.one("SELECT manifest FROM build_manifests WHERE build_id = ?", {build_id});
      if (!text || !*text) return send_internal(res, text ? "the build vanished" : text.error());
      // Signed only now: the service vouches for a build whose every chunk
      // it holds and has checked against its hash.
      auto envelope = ctx.signer->sign((*text)->text("manifest"));
      auto r = s.run("UPDATE builds SET status = 'ready', signature = ?, key_id = ? WHERE id = ? AND status = 'uploading'",
                     {envelope.signature, envelope.key_id, build_id});
      if (!r) return send_internal(res, r.error());
      if (auto c = s.commit(); !c) return send_internal(res, c.error());
      build->status = "ready";
    }
    send_json(res, 200, status_json(build_id, *build, {}));
  });

  api.Get(R"(/v1/builds/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string build_id = req.matches[1];
    auto s = ctx.db->session();
    auto build = publishable_build(s, *caller, build_id, res);
    if (!build) return;
    std::vector<std::string> missing;
    if (build->status == "uploading") {
      auto m = missing_chunks(ctx, s, build_id);
      if (!m) return send_internal(res, m.error());
      missing = std::move(*m);
    }
    send_json(res, 200, status_json(build_id, *build, missing));
  });

  api.Post(R"(/v1/builds/([^/]+)/promote)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto caller = require_caller(ctx, req, res);
    if (!caller) return;
    std::string build_id = req.matches[1];
    auto body = body_object(req, res);
    if (!body) return;
    auto channel = text_member(*body, "channel");
    if (!channel || !is_channel(*channel)) {
      return send_error(res, 400, "validation_failed", "channel: expected stable, beta or demo");
    }
    auto tx = ctx.db->begin();
    if (!tx) return send_not_begun(res, tx.error());
    auto& s = *tx;
    auto build = publishable_build(s, *caller, build_id, res);
    if (!build) return;
    if (build->status != "ready") return send_error(res, 409, "conflict", "only a ready build can be promoted");
    auto refusal = promotion_refusal(s, *caller, build->game_id, *channel, build->platform,
                                     static_cast<std::int64_t>(ctx.now()));
    if (!refusal) return send_internal(res, refusal.error());
    if (*refusal) {
      // Staff find the build among those waiting (build_reviews.hpp).
      if ((*refusal)->code == "review_required") {
        auto waits = request_review(s, build_id, *channel, caller->user_id, static_cast<std::int64_t>(ctx.now()));
        if (!waits) return send_internal(res, waits.error());
        if (!*waits) {
          return send_error(res, 409, "conflict",
                            "the Velmarix team refused this build for " + *channel + ": publish a new build");
        }
        if (auto c = s.commit(); !c) return send_internal(res, c.error());
      }
      return send_error(res, (*refusal)->status, (*refusal)->code, (*refusal)->message);
    }
    auto previous = s.one("SELECT build_id FROM channels WHERE game_id = ? AND channel = ? AND platform = ?",
                          {build->game_id, *channel, build->platform});
    if (!previous) return send_internal(res, previous.error());
    auto r = put_on_channel(s, build->game_id, *channel, build->platform, build_id, static_cast<std::int64_t>(ctx.now()));
    if (!r) return send_internal(res, r.error());
    if (auto c = s.commit(); !c) return send_internal(res, c.error());
    nlohmann::ordered_json out;
    out["channel"] = *channel;
    out["build_id"] = build_id;
    out["previous_build_id"] =
        *previous ? nlohmann::ordered_json((*previous)->text("build_id")) : nlohmann::ordered_json();
    send_json(res, 200, out);
  });
}

}  // namespace velmarix::local_service
