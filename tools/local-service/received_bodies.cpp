#include "local-service/received_bodies.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "local-service/http.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace velmarix::local_service {
namespace {

// A slot frees when another large body has been checked, which takes well
// under a second; waiting longer than this means the service is swamped.
constexpr std::chrono::seconds kSlotWait{30};

void send_cut_short(httplib::Response& res) {
  send_error(res, 400, "validation_failed", "the request body did not arrive whole");
}

}  // namespace

std::expected<ReceivedBodies, std::string> ReceivedBodies::open(std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  ReceivedBodies room(std::move(folder));
  // One level, links not followed: nothing outside the room is looked at.
  for (const auto& entry : std::filesystem::directory_iterator(room.folder_, ec)) {
    std::error_code inner;
    if (!entry.is_regular_file(inner) || entry.is_symlink(inner) || entry.path().extension() != ".tmp") continue;
    if (auto e = platform::remove_file(entry.path())) {
      return std::unexpected("cannot remove " + entry.path().string() + ": " + e.message());
    }
  }
  if (ec) return std::unexpected("cannot list " + room.folder_.string() + ": " + ec.message());
  return room;
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive(const std::filesystem::path& target,
                                                                 bool owner_only) const {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
  return receive_as(target.filename().string(), target, owner_only);
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive_passing() const {
  return receive_as("body", {}, true);
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive_as(std::string_view name, std::filesystem::path target,
                                                                    bool owner_only) const {
  // "<name>.<random>.tmp": the name tells whose body it is; the random part
  // keeps two uploads of one name apart.
  std::array<std::byte, 8> noise;
  platform::random_bytes(noise);
  std::string file(name);
  file += '.';
  for (std::byte b : noise) file += "0123456789abcdef"[static_cast<unsigned>(b) & 15];
  file += ".tmp";
  return IncomingFile::create(folder_ / file, std::move(target), owner_only);
}

bool receive_into(IncomingFile& file, const GuardedServer::BodyReader& read, httplib::Response& res,
                  const std::function<void(std::string_view piece)>& look) {
  std::string failure;
  const bool whole = read([&](const char* data, std::size_t size) {
    if (look) look(std::string_view(data, size));
    auto written = file.append(std::span(reinterpret_cast<const std::byte*>(data), size));
    if (!written) failure = written.error();
    return written.has_value();
  });
  if (!failure.empty()) {
    send_internal(res, failure);
  } else if (!whole) {
    send_cut_short(res);
  }
  return whole && failure.empty();
}

std::optional<LargeBodies::Slot> large_body_slot(const ServiceContext& ctx, httplib::Response& res) {
  auto slot = ctx.large_bodies->take(kSlotWait);
  if (!slot) {
    res.set_header("Retry-After", "1");
    send_error(res, 503, "service_busy", "the service is busy with other large requests: try again");
  }
  return slot;
}

}  // namespace velmarix::local_service
