/*
 * Turns a DepotError into text in two forms: message() for users and debug() for start-up
 * failures. Both visit the variant with one lambda per alternative, merged through Overloaded.
 * Paths pass through path_text in both forms, while debug() also quotes each string field with
 * debug_quoted and shows an Io error code through os_debug. The shorthand functions wrap their
 * arguments in the matching alternative.
 */
#include "content/error.hpp"

#include "base/unicode.hpp"

#include <cerrno>
#include <string>

namespace velmarix::content {
namespace {

// A path as the platform shows it as text; bytes that are not UTF-8 are
// replaced by U+FFFD so the message stays valid text.
std::string path_text(const std::filesystem::path& p) { return base::to_valid_utf8(p.native()); }

// Wraps the text in double quotes and escapes the quote and the backslash, writing newline,
// carriage return and tab as \n, \r and \t. Other bytes pass unchanged, those above 0x7f included,
// so UTF-8 stays intact.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* kHex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Shows an OS error as its number and its quoted message, for the source field of Io's debug form.
std::string os_debug(std::error_code ec) {
  return "Os { code: " + std::to_string(ec.value()) + ", message: " + debug_quoted(ec.message()) + " }";
}

// Merges the lambdas into one callable with every operator() visible, so std::visit calls the one
// whose parameter matches the held alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (the fuzz build's clang).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// std::visit needs every lambda to return the same type. The concatenations all yield std::string,
// and the Cancelled lambda builds one explicitly because a bare literal would return const char*.
std::string DepotError::message() const {
  return std::visit(
      Overloaded{
          [](const Io& e) { return "i/o error on " + path_text(e.path) + ": " + e.source.message(); },
          [](const InvalidPath& e) { return "invalid path `" + e.path + "`: " + e.reason; },
          [](const InvalidManifest& e) { return "invalid manifest: " + e.text; },
          [](const Signature& e) { return "signature rejected: " + e.text; },
          [](const Integrity& e) { return "integrity check failed: " + e.text; },
          [](const NoSpace& e) {
    return "not enough free space: " + std::to_string(e.needed) + " bytes needed, " + std::to_string(e.available) +
           " available";
          },
          [](const NotInstalled& e) { return "no installation found in " + path_text(e.path); },
          [](const RefusedLocation& e) { return "refused install location " + path_text(e.path) + ": " + e.reason; },
          [](const Cancelled&) { return std::string("operation cancelled"); },
          [](const Store& e) { return "chunk store error: " + e.text; },
          [](const Auth& e) { return "authentication required: " + e.text; },
          [](const Network& e) { return "network error: " + e.text; },
          [](const Server& e) {
    return "server refused the request (" + std::to_string(e.status) + " " + e.code + "): " + e.message;
      },
      [](const Other& e) { return e.text; },
  },
      value);
}

std::string DepotError::debug() const {
  return std::visit(
      Overloaded{
          [](const Io& e) {
    return "Io { path: " + debug_quoted(path_text(e.path)) + ", source: " + os_debug(e.source) + " }";
          },
          [](const InvalidPath& e) {
    return "InvalidPath { path: " + debug_quoted(e.path) + ", reason: " + debug_quoted(e.reason) + " }";
      },
      [](const InvalidManifest& e) { return "InvalidManifest(" + debug_quoted(e.text) + ")"; },
      [](const Signature& e) { return "Signature(" + debug_quoted(e.text) + ")"; },
      [](const Integrity& e) { return "Integrity(" + debug_quoted(e.text) + ")"; },
      [](const NoSpace& e) {
    return "NoSpace { needed: " + std::to_string(e.needed) + ", available: " + std::to_string(e.available) + " }";
      },
      [](const NotInstalled& e) { return "NotInstalled(" + debug_quoted(path_text(e.path)) + ")"; },
      [](const RefusedLocation& e) {
    return "RefusedLocation { path: " + debug_quoted(path_text(e.path)) + ", reason: " + debug_quoted(e.reason) + " }";
  },
      [](const Cancelled&) { return std::string("Cancelled"); },
      [](const Store& e) { return "Store(" + debug_quoted(e.text) + ")"; },
      [](const Auth& e) { return "Auth(" + debug_quoted(e.text) + ")"; },
      [](const Network& e) { return "Network(" + debug_quoted(e.text) + ")"; },
      [](const Server& e) {
    return "Server { status: " + std::to_string(e.status) + ", code: " + debug_quoted(e.code) +
           ", message: " + debug_quoted(e.message) + " }";
      }, [](const Other& e) { return "Other(" + debug_quoted(e.text) + ")"; },
      }, value);
}

std::optional<std::error_code> DepotError::cause() const {
  if (auto* io = get_if<Io>()) return io->source;
  return std::nullopt;
}

// Each shorthand converts implicitly to DepotError through its templated constructor;
// integrity_error leaves the fault as Content and the path empty.
DepotError io_error(const std::filesystem::path& path, std::error_code source) { return DepotError::Io{path, source}; }
DepotError invalid_manifest_error(std::string_view text) { return DepotError::InvalidManifest{std::string(text)}; }
DepotError integrity_error(std::string_view text) { return DepotError::Integrity{std::string(text)}; }

// Reads errno here, so it must be called straight after the failing system call, before anything
// else can change errno.
DepotError last_io_error(const std::filesystem::path& path) {
  return DepotError::Io{path, std::error_code(errno, std::system_category())};
}

}  // namespace velmarix::content
