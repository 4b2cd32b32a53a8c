#pragma once
// Request bodies as the service receives them.
//
// ReceivedBodies is the one room where every request body is written while
// it arrives: a chunk, a clip or picture, a declaration that passes through
// the disk. Each is an IncomingFile there until it is whole and accepted,
// when it is renamed into its place (within the data folder, so renaming
// keeps it whole) or dropped. A body path gets its file only from here, so
// the sweep at start (`open`), which empties the room of what a stopped
// process left, finds the half-received bodies of every route.
//
// Thread-safety: a ReceivedBodies is fixed once opened; any number of
// threads may receive bodies at once.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "local-service/incoming_file.hpp"

namespace velmarix::local_service {

class ReceivedBodies {
 public:
  // The room at `folder`, made when missing, after removing every body a
  // stopped process left there. Only while no body is received (at start).
  static std::expected<ReceivedBodies, std::string> open(std::filesystem::path folder);
  // Removes the half-received bodies that services before this room left
  // beside their places in `data_dir` (chunks/xx, chunks/incoming, media),
  // which nothing writes to now. Only while no body is received (at start).
  static std::expected<void, std::string> remove_earlier_leftovers(const std::filesystem::path& data_dir);

  // A body to be placed at `target` once accepted: the folders on the way
  // are made now, so that placing is only a rename. Readable by its owner
  // alone when `owner_only`.
  std::expected<IncomingFile, std::string> receive(const std::filesystem::path& target, bool owner_only) const;
  // A body held on the disk only until it has been read back: never
  // placed, readable by its owner alone.
  std::expected<IncomingFile, std::string> receive_passing() const;

 private:
  explicit ReceivedBodies(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<IncomingFile, std::string> receive_as(std::string_view name, std::filesystem::path target,
                                                      bool owner_only) const;

  std::filesystem::path folder_;
};

}  // namespace velmarix::local_service
