#pragma once
// The settings of one run of the local service, from its command line and
// environment. Plain data; parse_options is a pure function of its inputs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace velmarix::local_service {

// The development key that development builds of the client trust. The
// service signs every manifest with it unless another key file is given.
inline constexpr std::string_view kDevelopmentKeyId = "local-1";

// The staff password of a local stack when VELMARIX_LOCAL_STAFF_PASSWORD is
// not set.
std::string_view default_staff_password();
// The password of the seeded creators when VELMARIX_LOCAL_CREATOR_PASSWORD is
// not set.
std::string_view default_creator_password();

struct ServiceOptions {
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  std::uint16_t api_port = 8787;  // 0: the system picks one
  std::uint16_t web_port = 3000;
  // A file holding the 32-byte Ed25519 seed of the manifest signing key in
  // standard base64; the development key when absent.
  std::optional<std::filesystem::path> signing_key_file;
  std::string signing_key_id{kDevelopmentKeyId};
  // Seconds an access token and a signed storage address stay valid.
  std::uint64_t access_token_ttl = 3600;
  std::uint64_t storage_url_ttl = 900;
  // Size of an extra seeded game, for install benchmarks (0: none). Only
  // read when the data folder is seeded.
  std::uint64_t large_game_mib = 0;
  bool seed = true;
  // Prints "velmarix-local-service: request METHOD /path" on standard output
  // when each request arrives (before it is answered), for tests that check
  // what a client asked for. The query is left out: it carries signatures.
  bool log_requests = false;
  bool help = false;
  // The password with which the seeded staff account confirms a decision
  // (step-up). Kept in the database only as a salted digest; never printed.
  std::string staff_password{default_staff_password()};
  // The password with which the seeded creators confirm a step-up (a
  // publication that needs a recent second factor); kept and never printed
  // in the same way.
  std::string creator_password{default_creator_password()};
};

using EnvLookup = platform::EnvironmentLookup;

// The options of `args` (without the program name), with defaults from the
// environment: VELMARIX_LOCAL_DATA_DIR, VELMARIX_LOCAL_SIGNING_KEY_FILE,
// VELMARIX_LOCAL_STAFF_PASSWORD, VELMARIX_LOCAL_CREATOR_PASSWORD, and
// XDG_DATA_HOME or HOME for the default data folder. A fault is a one-line
// text for the user.
std::expected<ServiceOptions, std::string> parse_options(const std::vector<std::string>& args, const EnvLookup& env);

std::string help_text();

}  // namespace velmarix::local_service
