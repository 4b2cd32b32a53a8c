#pragma once
// Request bodies as the service receives them.
//
// ReceivedBodies holds the rooms where every request body is written while
// it arrives: a chunk, a clip or picture, a declaration that passes through
// the disk. Each is an IncomingFile there until it is whole and accepted,
// when it is renamed into its place or dropped. A body path gets its file
// only from here, so the sweep at start (`open`), which empties the rooms of
// what a stopped process left, finds the half-received bodies of every
// route.
//
// Placing must stay one rename, which only works within one file system,
// and a folder of the data folder may be a link to another disk (media/ on
// a larger one). So there is a room per file system: the data folder's own
// (incoming/), and for a place on another file system a room on that one,
// made when a body first goes there, in the folder where that file system
// begins within the data folder (the link or mount point), under the name
// ".incoming".
//
// Thread-safety: any number of threads may receive bodies at once; the
// rooms made on first use are guarded by the object's own mutex.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "local-service/incoming_file.hpp"
#include "platform/mutex.hpp"

namespace velmarix::local_service {

class ReceivedBodies {
 public:
  // The rooms of `data_dir`, its own made when missing, after removing
  // every body a stopped process left in them. Only while no body is
  // received (at start), by the service that holds the data folder's lock:
  // another one's bodies would go too.
  static std::expected<std::unique_ptr<ReceivedBodies>, std::string> open(std::filesystem::path data_dir);
  // Removes the half-received bodies that services before the rooms left
  // beside their places in `data_dir` (chunks/xx, chunks/incoming, media),
  // which nothing writes to now. Under the same terms as `open`.
  static std::expected<void, std::string> remove_earlier_leftovers(const std::filesystem::path& data_dir);

  // A body to be placed at `target`, inside the data folder, once accepted:
  // the folders on the way are made now, and the body is written on the
  // file system of `target`, so that placing is only a rename. Readable by
  // its owner alone when `owner_only`.
  std::expected<IncomingFile, std::string> receive(const std::filesystem::path& target, bool owner_only) const;
  // A body held on the disk only until it has been read back: never
  // placed, readable by its owner alone.
  std::expected<IncomingFile, std::string> receive_passing() const;

 private:
  ReceivedBodies(std::filesystem::path data_dir, std::filesystem::path room, std::uint64_t volume)
      : data_dir_(std::move(data_dir)), room_(std::move(room)), volume_(volume) {}
  // The room on the file system `volume`, which holds `folder`.
  std::expected<std::filesystem::path, std::string> room_on(std::uint64_t volume,
                                                            const std::filesystem::path& folder) const;
  static std::expected<IncomingFile, std::string> receive_in(const std::filesystem::path& room, std::string_view name,
                                                             std::filesystem::path target, bool owner_only);

  std::filesystem::path data_dir_;
  // The data folder's own room and its file system.
  std::filesystem::path room_;
  std::uint64_t volume_;
  mutable platform::Mutex mutex_;
  // The rooms on other file systems, by file system, as made so far.
  mutable std::map<std::uint64_t, std::filesystem::path> rooms_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::local_service
