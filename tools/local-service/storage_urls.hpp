#pragma once
// Signed storage addresses: the address is the credential. A download
// address names a chunk; an upload address names a declared build and one of
// its chunks. Both carry their expiry (Unix seconds) and an HMAC-SHA256 over
// the operation, the names and the expiry, keyed with the data folder's
// secret, so an address cannot be widened, extended or reused for another
// chunk. Pure functions of the context.

#include <cstdint>
#include <string>
#include <string_view>

#include "local-service/context.hpp"

namespace velmarix::local_service {

std::string download_url(const ServiceContext& ctx, std::string_view hash, std::uint64_t expires);
std::string upload_url(const ServiceContext& ctx, std::string_view build_id, std::string_view hash,
                       std::uint64_t expires);

// An address of the web host for a picture of a game that is not in the
// store: `path` ("/media/...") with an expiry and a signature, handed only to
// those who may see the game (its studio, curators), since a picture is
// loaded without the caller's token.
std::string media_url(const ServiceContext& ctx, std::string_view path, std::uint64_t expires);

enum class UrlVerdict { Valid, BadSignature, Expired };

// `build_id` is empty for a download address.
UrlVerdict check_storage_url(const ServiceContext& ctx, std::string_view build_id, std::string_view hash,
                             std::string_view expires, std::string_view signature);
UrlVerdict check_media_url(const ServiceContext& ctx, std::string_view path, std::string_view expires,
                           std::string_view signature);

}  // namespace velmarix::local_service
