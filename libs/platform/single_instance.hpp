#pragma once
// One running client per user: the first process to start holds a lock file
// in the user's runtime folder and listens on a Unix socket beside it; a
// later start finds the lock taken, hands its command line (arguments and
// working folder) to the running process over the socket, and ends. Both
// ends check that the peer runs as the same user, so another account can
// neither hand links to this client nor receive this user's.
//
// Thread-safety: claim_single_instance may be called from any thread. The
// InstanceLock's listener thread ("velmarix-instance") calls `on_request`,
// one request at a time; the callback must hand its work to whatever thread
// owns it. Destroying the lock stops the thread and releases the lock.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmarix::platform {

struct InstanceRequest {
  std::vector<std::string> args;  // the whole command line, the program first
  std::string cwd;
  bool operator==(const InstanceRequest&) const = default;
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Where the running instance listens.
  virtual const std::filesystem::path& socket_path() const = 0;
};

// This process's request went to the running instance, which took it.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;

// Claims the instance named `name` in `folder` (created 0700 when missing;
// refused unless it is a folder this user owns that no one else can write).
// First process: the lock, listening. Otherwise `mine` is handed over; a
// running instance that does not answer within `patience` is an error.
std::expected<InstanceClaim, std::error_code> claim_single_instance(const std::filesystem::path& folder,
                                                                    std::string_view name, const InstanceRequest& mine,
                                                                    std::function<void(InstanceRequest)> on_request,
                                                                    int patience_ms = 5000);

// The user's runtime folder for the client: $XDG_RUNTIME_DIR/{app}, else a
// folder of this user under the system's temporary folder.
std::filesystem::path instance_folder(std::string_view app);

}  // namespace velmarix::platform
