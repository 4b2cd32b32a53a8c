#include "local-service/file_answers.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include "local-service/byte_ranges.hpp"
#include "local-service/http.hpp"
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

void send_busy(httplib::Response& res, std::string_view message) {
  res.set_header("Retry-After", "1");
  res.set_header("Connection", "close");
  send_error(res, 503, "service_busy", message);
}

bool out_of_files(std::error_code ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

void send_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
               const std::string& content_type, std::string_view missing) {
  std::error_code ec;
  // A named pipe or a device would keep the opening waiting: only a plain
  // file is opened.
  const auto status = std::filesystem::status(path, ec);
  // A path too long for the system names no file there is.
  const bool none = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
                    ec == std::errc::filename_too_long;
  if (ec && !none) {
    return send_internal(res, "cannot read " + path.string() + ": " + ec.message());
  }
  if (ec || !std::filesystem::is_regular_file(status)) return send_error(res, 404, "not_found", missing);
  auto file = platform::File::open_read(path);
  if (!file && file.error() == std::errc::no_such_file_or_directory) {
    return send_error(res, 404, "not_found", missing);
  }
  if (!file && out_of_files(file.error())) {
    std::fprintf(stderr, "velmarix-local-service: cannot open %s: %s\n", path.string().c_str(),
                 file.error().message().c_str());
    return send_busy(res, "the service has as many files open as it may: try again");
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
  res.set_content_provider(static_cast<std::size_t>(length), content_type,
                           [stream, first = part.first](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
    const std::size_t want = std::min(left, stream->buffer.size());
    auto got = stream->file.read_at(first + offset, std::span(stream->buffer).first(want));
    // A file cut shorter meanwhile ends the answer short, and with it
    // the connection: the client sees it was not all.
    if (!got || *got == 0) return false;
    return sink.write(reinterpret_cast<const char*>(stream->buffer.data()), *got);
  });
}

}  // namespace velmarix::local_service
