#pragma once
// LocalService: the running development stack: the API host and the web
// host, each an event-driven HTTP server (http_server.hpp), over one data folder
// (SQLite database, chunk files, secrets). `start` locks the folder (one
// service per folder), opens it, seeds it when fresh and returns once both
// servers accept connections; the destructor stops them, waits for their
// threads and lets the folder go.
//
// Thread-safety: the object is owned by one thread; its accessors are const
// and may be read from any thread while the servers run. The servers'
// handlers share only the immutable ServiceContext and what it points at,
// which guards itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "local-service/context.hpp"
#include "local-service/options.hpp"
#include "platform/file_lock.hpp"

namespace velmarix::local_service {

class HttpServer;
class ReceivedBodies;

class LocalService {
 public:
  // `clock` (Unix seconds) defaults to the system clock.
  static std::expected<std::unique_ptr<LocalService>, std::string> start(ServiceOptions options,
                                                                         std::function<std::uint64_t()> clock = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  const std::string& api_base() const { return ctx_.api_base; }
  const std::string& web_base() const { return ctx_.web_base; }
  const ServiceOptions& options() const { return ctx_.options; }
  // False once a host's event loop has stopped on a fault (its reason went
  // to the console): the service no longer answers there.
  bool serving() const;
  // True when this start seeded the data folder.
  bool seeded() const { return seeded_; }

 private:
  LocalService() = default;

  // First, so that they are let go last, once nothing works in the folder.
  std::optional<platform::FileLock> data_lock_;
  std::optional<platform::FileLock> data_folder_lock_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<ReceivedBodies> bodies_;
  std::unique_ptr<ChunkFiles> chunks_;
  std::optional<ManifestSigner> signer_;
  std::unique_ptr<LargeBodies> large_bodies_;
  std::unique_ptr<ManifestAnswers> manifest_answers_;
  ServiceContext ctx_;
  bool seeded_ = false;
  std::unique_ptr<HttpServer> api_;
  std::unique_ptr<HttpServer> web_;
  std::thread api_thread_;
  std::thread web_thread_;
};

}  // namespace velmarix::local_service
