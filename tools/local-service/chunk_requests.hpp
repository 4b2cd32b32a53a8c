#pragma once
// Requests for chunk addresses, which downloads and uploads share: the
// {"hashes": [...]} body they send, and the answer that gives an address to
// each hash that is a chunk of the build. The build is checked by the caller
// first (ready for a download, open and the caller's for an upload); what is
// left is the same for both. Pure helpers over one request and the caller's
// Session.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "local-service/database.hpp"

namespace velmarix::local_service {

// The hashes of a {"hashes": [...]} body (at most 500 texts); none, with a
// 400 answer sent, for anything else.
std::optional<std::vector<std::string>> requested_hashes(const httplib::Request& req, httplib::Response& res);

// {"urls": {hash: address}, "expires_at": ...}: `address` of every hash that
// names a chunk of `build_id`; other hashes are left out, so that an address
// is never signed for a chunk outside the build.
std::expected<nlohmann::ordered_json, std::string> chunk_urls_answer(
    Session& s, const std::string& build_id, const std::vector<std::string>& hashes, std::uint64_t expires,
    const std::function<std::string(const std::string& hash)>& address);

}  // namespace velmarix::local_service
