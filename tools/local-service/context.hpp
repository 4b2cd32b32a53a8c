#pragma once
// ServiceContext: what every HTTP area of the service works with. Built once
// by LocalService before its servers start and read-only afterwards, so the
// handlers on the servers' threads read it without a lock; the Database,
// ChunkFiles, ReceivedBodies, LargeBodies and ManifestAnswers it points at
// guard themselves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "local-service/chunk_files.hpp"
#include "local-service/database.hpp"
#include "local-service/large_bodies.hpp"
#include "local-service/manifest_answers.hpp"
#include "local-service/options.hpp"
#include "local-service/secrets.hpp"

namespace velmarix::local_service {

class ReceivedBodies;

struct ServiceContext {
  ServiceOptions options;
  Database* db = nullptr;
  ChunkFiles* chunks = nullptr;
  // Where every request body is written while it arrives.
  const ReceivedBodies* bodies = nullptr;
  const ManifestSigner* signer = nullptr;
  LargeBodies* large_bodies = nullptr;
  ManifestAnswers* manifest_answers = nullptr;
  // Signs storage addresses; never leaves the process.
  std::string url_secret;
  // "http://127.0.0.1:{port}" of the API and of the web host.
  std::string api_base;
  std::string web_base;
  // Unix seconds; tests move it.
  std::function<std::uint64_t()> clock;

  std::uint64_t now() const { return clock(); }
};

}  // namespace velmarix::local_service
