// Files of the web host: the client's update manifest and what it points at
// (from the data folder's releases/), the game covers and pictures (public
// for games in the store), and a front page.
//
// Files are answered from disk as http_server.hpp says (send_file).
#include <filesystem>
#include <string_view>

#include "local-service/http_server.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/storage_urls.hpp"

namespace velmarix::local_service {
namespace {

// A path below releases/ made only of plain names: letters, digits, ".",
// "-" and "_", no empty, "." or ".." segment. Anything else never reaches
// the file system.
bool is_release_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// A picture of a game in the store is public; one of any other game only
// under the signed address given to those who may see the game. Anything
// else is answered as if the picture did not exist.
bool may_see_picture(const ServiceContext& ctx, const httplib::Request& req, const std::string& game_status) {
  if (game_status == "released") return true;
  return check_media_url(ctx, req.path, req.get_param_value("expires"), req.get_param_value("signature")) ==
         UrlVerdict::Valid;
}

// The update manifest of a channel of the client: asked for at every start
// of the client and every half hour.
bool is_update_manifest(std::string_view path) {
  constexpr std::string_view kFolder = "client/";
  constexpr std::string_view kName = "/latest.json";
  if (path.size() <= kFolder.size() + kName.size() || !path.starts_with(kFolder) || !path.ends_with(kName)) {
    return false;
  }
  const auto channel = path.substr(kFolder.size(), path.size() - kFolder.size() - kName.size());
  return !channel.empty() && channel.find('/') == std::string_view::npos;
}

}  // namespace

void add_web_file_routes(HttpServer& web, const ServiceContext& ctx) {
  web.Get(R"(/releases/(.+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    if (!is_release_path(path)) return send_error(res, 404, "not_found", "no such release file");
    res.set_header("Cache-Control", "no-store");
    const auto file = ctx.options.data_dir / "releases" / path;
    // Where no release of the client is published, there is no newer one:
    // the client reads 204 as "up to date", and a 404 as a failed check.
    std::error_code ec;
    if (is_update_manifest(path) && !std::filesystem::exists(file, ec) && !ec) return send_no_content(res);
    send_file(req, res, file, path.ends_with(".json") ? "application/json" : "application/octet-stream",
              "no such release file");
  });

  web.Get(R"(/media/covers/([a-z0-9-]+)\.svg)", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::string slug = req.matches[1];
    auto s = ctx.db->session();
    auto row = s.one("SELECT cover_svg, status FROM games WHERE slug = ? AND cover_svg IS NOT NULL", {slug});
    if (!row) return send_internal(res, row.error());
    if (!*row || !may_see_picture(ctx, req, (*row)->text("status"))) {
      return send_error(res, 404, "not_found", "no such cover");
    }
    res.status = 200;
    // A cover is a picture: nothing in it may run.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_content((*row)->text("cover_svg"), "image/svg+xml");
  });

  // Media uploaded through the workshop, once completed.
  web.Get(R"(/media/uploads/([0-9a-f-]{36}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::string type;
    {
      auto s = ctx.db->session();
      auto row = s.one(
          "SELECT media.content_type, games.status FROM media JOIN games ON games.id = media.game_id "
          "WHERE media.id = ? AND media.ready = 1",
          {id});
      if (!row) return send_internal(res, row.error());
      if (!*row || !may_see_picture(ctx, req, (*row)->text("status"))) {
        return send_error(res, 404, "not_found", "no such media");
      }
      type = (*row)->text("content_type");
    }
    res.set_header("Content-Security-Policy", "default-src 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    send_file(req, res, ctx.options.data_dir / "media" / id, type, "no such media");
  });

  web.Get("/", [&ctx](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content("<!doctype html><meta charset=\"utf-8\"><title>Velmarix (local)</title>"
                    "<body style=\"font-family:system-ui;padding:48px\"><h1>Velmarix local service</h1>"
                    "<p>The web host of the local development stack. The API answers at " +
                        ctx.api_base + "/v1/.</p></body>",
                    "text/html; charset=utf-8");
  });
}

}  // namespace velmarix::local_service
