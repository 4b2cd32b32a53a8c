#include "local-service/received_bodies.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace velmarix::local_service {
namespace {

// A room on a file system other than the data folder's.
constexpr std::string_view kOtherRoom = ".incoming";

// Removes the half-received bodies ("*.tmp") directly in `folder`; one
// level, links not followed, so nothing outside it is looked at. A folder
// that is not there holds none.
std::expected<void, std::string> remove_bodies_in(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return {};
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code inner;
    if (!entry.is_regular_file(inner) || entry.is_symlink(inner) || entry.path().extension() != ".tmp") continue;
    if (auto e = platform::remove_file(entry.path())) {
      return std::unexpected("cannot remove " + entry.path().string() + ": " + e.message());
    }
  }
  if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
  return {};
}

// Empties the rooms on other file systems. One stands where such a file
// system begins on the way to a place, and places lie at most two folders
// down (media/, chunks/xx/): so a room is kOtherRoom in the data folder or
// in one of the folders of its first two levels. Those are looked into
// through links, which is how another file system comes in; nothing but a
// room's bodies is removed.
std::expected<void, std::string> remove_other_rooms(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> level = {data_dir};
  for (int depth = 0; depth <= 2; ++depth) {
    std::vector<std::filesystem::path> below;
    for (const auto& folder : level) {
      if (auto swept = remove_bodies_in(folder / kOtherRoom); !swept) return swept;
      if (depth == 2) continue;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code inner;
        if (entry.path().filename() != kOtherRoom && entry.is_directory(inner)) below.push_back(entry.path());
      }
      if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    }
    level = std::move(below);
  }
  return {};
}

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  path = path.lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

}  // namespace

std::expected<std::unique_ptr<ReceivedBodies>, std::string> ReceivedBodies::open(std::filesystem::path data_dir) {
  data_dir = without_trailing_separator(std::move(data_dir));
  auto room = data_dir / "incoming";
  std::error_code ec;
  std::filesystem::create_directories(room, ec);
  if (ec) return std::unexpected("cannot create " + room.string() + ": " + ec.message());
  auto volume = platform::volume_id(room);
  if (!volume) return std::unexpected("cannot look at " + room.string() + ": " + volume.error().message());
  if (auto swept = remove_bodies_in(room); !swept) return std::unexpected(swept.error());
  if (auto swept = remove_other_rooms(data_dir); !swept) return std::unexpected(swept.error());
  return std::unique_ptr<ReceivedBodies>(new ReceivedBodies(std::move(data_dir), std::move(room), *volume));
}

std::expected<void, std::string> ReceivedBodies::remove_earlier_leftovers(const std::filesystem::path& data_dir) {
  // Beside a chunk's or a clip's place, and the declarations' passing room
  // inside the chunk store: media names are ids and chunk names hashes, so
  // no stored file there ends in ".tmp".
  std::vector<std::filesystem::path> folders = {data_dir / "media", data_dir / "chunks" / "incoming"};
  std::error_code ec;
  const std::filesystem::path chunks = data_dir / "chunks";
  if (std::filesystem::is_directory(std::filesystem::symlink_status(chunks, ec))) {
    for (const auto& entry : std::filesystem::directory_iterator(chunks, ec)) {
      std::error_code inner;
      if (entry.is_directory(inner) && !entry.is_symlink(inner)) folders.push_back(entry.path());
    }
    if (ec) return std::unexpected("cannot list " + chunks.string() + ": " + ec.message());
  }
  for (const auto& folder : folders) {
    if (auto swept = remove_bodies_in(folder); !swept) return swept;
  }
  return {};
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive(const std::filesystem::path& target,
                                                                 bool owner_only) const {
  const auto folder = target.parent_path();
  // One look at the folder tells whether it is there and on which file
  // system: no more than making it when missing took before.
  auto volume = platform::volume_id(folder);
  if (!volume && volume.error() == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    volume = platform::volume_id(folder);
  }
  if (!volume) return std::unexpected("cannot look at " + folder.string() + ": " + volume.error().message());
  if (*volume == volume_) return receive_in(room_, target.filename().string(), target, owner_only);
  auto room = room_on(*volume, folder);
  if (!room) return std::unexpected(room.error());
  return receive_in(*room, target.filename().string(), target, owner_only);
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive_passing() const {
  return receive_in(room_, "body", {}, true);
}

std::expected<std::filesystem::path, std::string> ReceivedBodies::room_on(std::uint64_t volume,
                                                                          const std::filesystem::path& folder) const {
  platform::MutexLock lock(mutex_);
  if (auto found = rooms_.find(volume); found != rooms_.end()) return found->second;
  // Up to where the file system begins, as seen from the data folder: the
  // one place on it that the sweep at start looks into.
  auto entry = without_trailing_separator(folder);
  while (entry != data_dir_ && entry.has_relative_path()) {
    const auto up = entry.parent_path();
    if (platform::volume_id(up) != volume) break;
    entry = up;
  }
  auto room = entry / kOtherRoom;
  std::error_code ec;
  std::filesystem::create_directories(room, ec);
  if (ec) return std::unexpected("cannot create " + room.string() + ": " + ec.message());
  rooms_.emplace(volume, room);
  return room;
}

std::expected<IncomingFile, std::string> ReceivedBodies::receive_in(const std::filesystem::path& room,
                                                                    std::string_view name, std::filesystem::path target,
                                                                    bool owner_only) {
  // "<name>.<random>.tmp": the name tells whose body it is; the random part
  // keeps two uploads of one name apart.
  std::array<std::byte, 8> noise;
  platform::random_bytes(noise);
  std::string file(name);
  file += '.';
  for (std::byte b : noise) file += "0123456789abcdef"[static_cast<unsigned>(b) & 15];
  file += ".tmp";
  return IncomingFile::create(room / file, std::move(target), owner_only);
}

}  // namespace velmarix::local_service
