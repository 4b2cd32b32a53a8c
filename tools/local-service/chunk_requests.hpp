#pragma once
// Requests for chunk addresses, which downloads and uploads share: the
// caller, the {"hashes": [...]} body (at most 500 texts), a check of the
// build that differs between the two (ready for a download, open and the
// caller's for an upload), then an address for each hash that is a chunk of
// the build. Hashes outside the build are left out, so that no address is
// ever signed for a chunk the build does not hold. The handler reads the
// context only; the Database guards itself.

#include <cstdint>
#include <functional>
#include <string>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/database.hpp"
#include "local-service/http.hpp"

namespace velmarix::local_service {

// Whether the build may be given addresses, in the request's Session; false
// with the refusal (or the fault) sent.
using ChunkBuildCheck =
    std::function<bool(Session& s, const Caller& caller, const std::string& build_id, httplib::Response& res)>;
// The signed address of one chunk of the build, valid until `expires`.
using ChunkAddress =
    std::function<std::string(const std::string& build_id, const std::string& hash, std::uint64_t expires)>;

// The handler of POST /v1/builds/{id}/chunks/{download,upload}-urls; answers
// {"urls": {hash: address}, "expires_at": ...}.
httplib::Server::Handler chunk_urls_handler(const ServiceContext& ctx, ChunkBuildCheck check, ChunkAddress address);

}  // namespace velmarix::local_service
