// Files of the web host: the client's update manifest and what it points at
// (from the data folder's releases/), the game covers and pictures (public
// for games in the store), and a front page.
//
// Files are answered from disk a piece at a time, so that what a reader
// takes of the service's memory does not grow with the file (a clip of
// 200 MiB, a release of 2 GiB), and a Range field is answered as
// byte_ranges.hpp says, which is how media players ask for the part they
// need.
#include <filesystem>
#include <memory>
#include <vector>

#include "local-service/byte_ranges.hpp"
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/storage_urls.hpp"
#include "platform/file.hpp"

namespace velmarix::local_service {
namespace {

// What one answer reads from the file at a time.
constexpr std::size_t kFilePiece = 64 * 1024;

// The open file an answer streams, with the buffer it reads into.
struct FileStream {
  platform::File file;
  std::vector<std::byte> buffer;
};

// Answers the file at `path` (following a link, as the developer who put it
// there meant) with the part its Range field asks for. Not there, or not a
// plain file: `missing`, a 404. A fault reading it is logged and answered
// without the path.
void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing) {
  std::error_code ec;
  // A named pipe or a device would keep the opening waiting: only a plain
  // file is opened.
  const auto status = std::filesystem::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return send_internal(res, "cannot read " + path.string() + ": " + ec.message());
  }
  if (ec || !std::filesystem::is_regular_file(status)) return send_error(res, 404, "not_found", missing);
  auto file = platform::File::open_read(path);
  if (!file && file.error() == std::errc::no_such_file_or_directory) {
    return send_error(res, 404, "not_found", missing);
  }
  if (!file) return send_internal(res, "cannot read " + path.string() + ": " + file.error().message());
  auto size = file->size();
  if (!size) return send_internal(res, "cannot read " + path.string() + ": " + size.error().message());

  // A client that holds a validator of an earlier answer sends If-Range;
  // these answers carry none, so its validator cannot match and the whole
  // file is what it gets.
  const RangeAnswer range =
      req.has_header("If-Range") ? RangeAnswer{WholeFile{}} : answer_range(req.get_header_value("Range"), *size);
  res.set_header("Accept-Ranges", "bytes");
  if (std::holds_alternative<Unsatisfiable>(range)) {
    send_error(res, 416, "range_not_satisfiable", "the file has no byte in the range asked for");
    res.set_header("Content-Range", "bytes */" + std::to_string(*size));
    return;
  }
  ByteRange part{0, *size == 0 ? 0 : *size - 1};
  res.status = 200;
  if (const auto* asked = std::get_if<ByteRange>(&range)) {
    part = *asked;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) + "/" +
                                        std::to_string(*size));
  }
  const std::uint64_t length = *size == 0 ? 0 : part.last - part.first + 1;
  if (length == 0) {
    res.set_content("", content_type);
    return;
  }
  auto stream = std::make_shared<FileStream>(FileStream{std::move(*file), std::vector<std::byte>(kFilePiece)});
  res.set_content_provider(
      static_cast<std::size_t>(length), content_type,
      [stream, first = part.first](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
        const std::size_t want = std::min(left, stream->buffer.size());
        auto got = stream->file.read_at(first + offset, std::span(stream->buffer).first(want));
        // A file cut shorter meanwhile ends the answer short, and with it
        // the connection: the client sees it was not all.
        if (!got || *got == 0) return false;
        return sink.write(reinterpret_cast<const char*>(stream->buffer.data()), *got);
      });
}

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

}  // namespace

void add_web_file_routes(httplib::Server& web, const ServiceContext& ctx) {
  web.Get(R"(/releases/(.+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    if (!is_release_path(path)) return send_error(res, 404, "not_found", "no such release file");
    res.set_header("Cache-Control", "no-store");
    send_file(req, res, ctx.options.data_dir / "releases" / path,
              path.ends_with(".json") ? "application/json" : "application/octet-stream", "no such release file");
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
