#pragma once
// DepotError: the one error type of the content depot. Every fallible depot
// operation returns std::expected<T, DepotError>; nothing is thrown across the
// library's boundary. The variant tells callers what happened (they branch on
// it), the fields carry what they act on (NoSpace's byte counts, Server's
// status and code), and message() is the text a user reads when no caller
// handles the error specially. Plain owned data: movable across threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace velmarix::content {

struct DepotError {
  struct Io {
    std::filesystem::path path;
    std::error_code source;
  };
  struct InvalidPath {
    std::string path;
    std::string reason;
  };
  struct InvalidManifest {
    std::string text;
  };
  struct Signature {
    std::string text;
  };
  struct Integrity {
    // Set when the fault is not in the content of a game's file, for callers
    // that tell the user what it is rather than that a file is damaged.
    enum class Fault : std::uint8_t {
      Content,           // a file's content, or anything not named below
      RecordTooLarge,    // `path`, a record of an install folder, refused unread for its size
      RecordUnreadable,  // `path`, a record of an install folder, does not read as one
      StagingRenamed,    // the staging file of the build path `path` was given another name
    };
    std::string text;
    Fault fault = Fault::Content;
    std::filesystem::path path;
  };
  struct NoSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
  };
  struct NotInstalled {
    std::filesystem::path path;
  };
  struct RefusedLocation {
    std::filesystem::path path;
    std::string reason;
  };
  struct Cancelled {};
  struct Store {
    std::string text;
  };
  struct Auth {
    std::string text;
  };
  struct Network {
    std::string text;
  };
  struct Server {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
  };
  struct Other {
    std::string text;
    // For the few failures a caller acts on: a name that stays when the
    // text is reworded. Empty for the rest; never shown.
    std::string code;
  };

  // The order is the variant's number (0 to 13) and must not change.
  using Value = std::variant<Io, InvalidPath, InvalidManifest, Signature, Integrity, NoSpace, NotInstalled,
                             RefusedLocation, Cancelled, Store, Auth, Network, Server, Other>;
  enum class Kind : std::uint8_t {
    Io,
    InvalidPath,
    InvalidManifest,
    Signature,
    Integrity,
    NoSpace,
    NotInstalled,
    RefusedLocation,
    Cancelled,
    Store,
    Auth,
    Network,
    Server,
    Other,
  };

  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  DepotError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // The user-facing text ("i/o error on {}: {}", ...).
  std::string message() const;
  // The debugging form, shown only when start-up fails with this error.
  std::string debug() const;
  // Only Io has an underlying cause: its OS error.
  std::optional<std::error_code> cause() const;

  bool operator==(const DepotError&) const = default;
};

// Shorthands that copy borrowed arguments.
DepotError io_error(const std::filesystem::path& path, std::error_code source);
DepotError invalid_manifest_error(std::string_view text);
DepotError integrity_error(std::string_view text);

// errno of the last failed system call as an Io error on `path`.
DepotError last_io_error(const std::filesystem::path& path);

template <class T>
using Result = std::expected<T, DepotError>;
using Status = std::expected<void, DepotError>;

}  // namespace velmarix::content
