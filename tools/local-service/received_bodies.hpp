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
// Beside it, what a route that reads its own body (GuardedServer::
// BodyHandler) does with the body once the request's head has passed its
// checks: passes it through to a file as it arrives, and takes a slot of
// LargeBodies before it holds a large one in memory. Each answers the
// request itself when it fails.
//
// Thread-safety: a ReceivedBodies is fixed once opened; any number of
// threads may receive bodies at once. The helpers are safe on any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/guarded_server.hpp"
#include "local-service/incoming_file.hpp"
#include "local-service/large_bodies.hpp"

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

// Writes the whole body into `file`, showing each piece to `look` first when
// given; false with the answer sent (a 400 when the body did not arrive
// whole, a 500 when the file could not be written).
bool receive_into(IncomingFile& file, const GuardedServer::BodyReader& read, httplib::Response& res,
                  const std::function<void(std::string_view piece)>& look = {});

// A slot for a large body in memory; none with a 503 sent when none came
// free in time.
std::optional<LargeBodies::Slot> large_body_slot(const ServiceContext& ctx, httplib::Response& res);

}  // namespace velmarix::local_service
