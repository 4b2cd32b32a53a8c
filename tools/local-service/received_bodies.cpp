#include "local-service/received_bodies.hpp"

#include <array>
#include <cstddef>
#include <vector>

#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace velmarix::local_service {
namespace {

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

}  // namespace

std::expected<ReceivedBodies, std::string> ReceivedBodies::open(std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  if (auto swept = remove_bodies_in(folder); !swept) return std::unexpected(swept.error());
  return ReceivedBodies(std::move(folder));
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

}  // namespace velmarix::local_service
