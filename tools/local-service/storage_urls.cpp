/*
 * Builds signed chunk and media addresses and checks them when they come back. Each address
 * carries its expiry and an HMAC-SHA256 hex signature, keyed with ctx.url_secret. The signature
 * covers a text that names the operation, the names in the address and the expiry. Building and
 * checking share signed_text and media_text, so a check rebuilds the very text the address was
 * signed over and compares the signatures with constant_time_equal.
 */
#include "local-service/storage_urls.hpp"

#include <charconv>

#include "local-service/secrets.hpp"

namespace velmarix::local_service {
namespace {

// A download of hash H expiring at 500 signs "get\nH\n500", and an upload of build B signs
// "put\nB\nH\n500", so one kind of address never passes for the other.
std::string signed_text(std::string_view build_id, std::string_view hash, std::uint64_t expires) {
  std::string text = build_id.empty() ? "get\n" : "put\n" + std::string(build_id) + "\n";
  text += hash;
  text += "\n" + std::to_string(expires);
  return text;
}

// The operation's own first line keeps a media signature from passing for
// a chunk's, and the other way round.
std::string media_text(std::string_view path, std::uint64_t expires) {
  return "media\n" + std::string(path) + "\n" + std::to_string(expires);
}

template <class Text>
UrlVerdict check_signed(const ServiceContext& ctx, std::string_view expires, std::string_view signature,
                        const Text& text_for) {
  std::uint64_t when = 0;
  auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), when);
  // Only a whole, non-empty decimal number is read. "12x" or "-1" fails here and is reported as a
  // bad signature, not as expired.
  if (ec != std::errc() || end != expires.data() + expires.size() || expires.empty()) {
    return UrlVerdict::BadSignature;
  }
  if (!constant_time_equal(hmac_sha256_hex(ctx.url_secret, text_for(when)), signature)) {
    return UrlVerdict::BadSignature;
  }
  // Expiry is checked only once the signature matches, so a forged address is never told it was
  // merely late. At exactly the expiry second the address has already expired.
  if (when <= ctx.now()) return UrlVerdict::Expired;
  return UrlVerdict::Valid;
}

}  // namespace

std::string download_url(const ServiceContext& ctx, std::string_view hash, std::uint64_t expires) {
  return ctx.api_base + "/storage/chunks/" + std::string(hash) + "?expires=" + std::to_string(expires) +
         "&signature=" + hmac_sha256_hex(ctx.url_secret, signed_text("", hash, expires));
}

std::string upload_url(const ServiceContext& ctx, std::string_view build_id, std::string_view hash,
                       std::uint64_t expires) {
  return ctx.api_base + "/storage/chunks/" + std::string(hash) + "?build=" + std::string(build_id) +
         "&expires=" + std::to_string(expires) +
         "&signature=" + hmac_sha256_hex(ctx.url_secret, signed_text(build_id, hash, expires));
}

std::string media_url(const ServiceContext& ctx, std::string_view path, std::uint64_t expires) {
  return ctx.web_base + std::string(path) + "?expires=" + std::to_string(expires) +
         "&signature=" + hmac_sha256_hex(ctx.url_secret, media_text(path, expires));
}

UrlVerdict check_storage_url(const ServiceContext& ctx, std::string_view build_id, std::string_view hash,
                             std::string_view expires, std::string_view signature) {
  return check_signed(ctx, expires, signature, [&](std::uint64_t when) { return signed_text(build_id, hash, when); });
}

UrlVerdict check_media_url(const ServiceContext& ctx, std::string_view path, std::string_view expires,
                           std::string_view signature) {
  return check_signed(ctx, expires, signature, [&](std::uint64_t when) { return media_text(path, when); });
}

}  // namespace velmarix::local_service
