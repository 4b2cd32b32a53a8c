/*
 * Builds ServiceOptions from an argument list and an environment lookup, or gives a one-line fault
 * for the user. Arguments are read one at a time, and a value comes inline as --name=value or from
 * the next argument. The data folder is settled last: an explicit option, then
 * VELMARIX_LOCAL_DATA_DIR, then XDG_DATA_HOME or HOME. A missing folder is a fault only when help
 * was not asked for.
 */
#include "local-service/options.hpp"

#include <charconv>

namespace velmarix::local_service {
namespace {

// Accepts only a text that is wholly a number of T. An empty text, trailing characters as in
// "80x", or a value past T's range (70000 for uint16_t) all give none.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME.
std::optional<std::filesystem::path> default_data_dir(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg) / "Velmarix" / "local-service";
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "Velmarix" / "local-service";
  }
  // Neither is set; the caller decides whether that is a fault.
  return std::nullopt;
}

}  // namespace

std::expected<ServiceOptions, std::string> parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  ServiceOptions o;
  std::optional<std::filesystem::path> data_dir;
  // The environment is read before any argument, so a command-line option given later replaces its
  // value; empty variables are ignored.
  if (auto v = env("VELMARIX_LOCAL_DATA_DIR"); v && !v->empty()) data_dir = *v;
  if (auto v = env("VELMARIX_LOCAL_SIGNING_KEY_FILE"); v && !v->empty()) o.signing_key_file = *v;
  if (auto v = env("VELMARIX_LOCAL_STAFF_PASSWORD"); v && !v->empty()) o.staff_password = *v;
  if (auto v = env("VELMARIX_LOCAL_CREATOR_PASSWORD"); v && !v->empty()) o.creator_password = *v;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string> inline_value;
    // Only a name beginning with "--" is split at its first '=': --host=::1 gives the name --host
    // and the value ::1, while -h=x keeps its whole text as the name and is refused as unknown.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = std::string(arg.substr(eq + 1));
    }
    // Takes the inline value if there is one. Otherwise it consumes the next argument by advancing
    // i, so the loop skips that argument; an option at the end with no value is a fault.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a value");
      return args[++i];
    };
    // A port must parse as a whole uint16_t, so 65536 is refused, while 0 is kept for the system
    // to choose.
    auto port = [&](std::uint16_t& out) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_number<std::uint16_t>(*v);
      if (!n) return std::unexpected(std::string(name) + " takes a port number from 0 to 65535, not `" + *v + "`");
      out = *n;
      return {};
    };
    // Lifetimes must be at least one second; unlike a port, 0 is refused.
    auto seconds = [&](std::uint64_t& out) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_number<std::uint64_t>(*v);
      if (!n || *n == 0) return std::unexpected(std::string(name) + " takes a positive whole number, not `" + *v + "`");
      out = *n;
      return {};
    };

    // A new one is made for each argument and stays a success unless the port or seconds helper
    // fails; other branches return their faults directly.
    std::expected<void, std::string> ok;
    // Parsing goes on after --help, so a later bad option still fails the whole call.
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--data-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // An empty value, from --data-dir= or an empty next argument, is refused rather than falling
      // back to the default.
      if (v->empty()) return std::unexpected("--data-dir takes a folder");
      data_dir = *v;
    } else if (name == "--host") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // Plain http is only acceptable to the client on the loopback host.
      if (*v != "127.0.0.1" && *v != "localhost" && *v != "::1") {
        return std::unexpected("--host must be a loopback address (127.0.0.1, localhost or ::1)");
      }
      o.host = *v;
    } else if (name == "--api-port") {
      ok = port(o.api_port);
    } else if (name == "--web-port") {
      ok = port(o.web_port);
    } else if (name == "--signing-key-file") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.signing_key_file = *v;
    } else if (name == "--signing-key-id") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected("--signing-key-id takes a non-empty id");
      o.signing_key_id = *v;
    } else if (name == "--token-ttl") {
      ok = seconds(o.access_token_ttl);
    } else if (name == "--storage-url-ttl") {
      ok = seconds(o.storage_url_ttl);
    } else if (name == "--large-game-mib") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_number<std::uint64_t>(*v);
      // 0 means no extra game; the cap is checked before the value is stored.
      if (!n || *n > 65536) return std::unexpected("--large-game-mib takes a size from 0 to 65536, not `" + *v + "`");
      o.large_game_mib = *n;
    } else if (name == "--no-seed") {
      o.seed = false;
    } else if (name == "--log-requests") {
      o.log_requests = true;
    } else {
      // Any name not matched above, including a bare word, ends parsing with the whole argument
      // quoted.
      return std::unexpected("unknown option `" + std::string(arg) + "` (see --help)");
    }
    if (!ok) return std::unexpected(ok.error());
  }

  // The default is looked up only when neither the option nor VELMARIX_LOCAL_DATA_DIR gave a
  // folder.
  if (!data_dir) data_dir = default_data_dir(env);
  // With --help and no folder, the result is returned with data_dir left empty.
  if (!data_dir && !o.help) return std::unexpected("no data folder: pass --data-dir or set HOME");
  if (data_dir) o.data_dir = *data_dir;
  return o;
}

std::string_view default_staff_password() { return "velmarix-local-staff"; }
std::string_view default_creator_password() { return "velmarix-local-creator"; }

// The usage text for --help, with each option, its environment variable and default, and the
// review commands.
std::string help_text() {
  return R"(Usage: velmarix-local-service [options]
       velmarix-local-service review list | release BUILD_ID [--allow-older] |
                                     refuse BUILD_ID

The local development stack of the Velmarix client: the service API (default
http://127.0.0.1:8787) and its web host (default http://127.0.0.1:3000) with
the browser sign-in page, backed by one data folder. A fresh data folder is
seeded with accounts, a studio and games with real Linux builds.

Options:
  --data-dir DIR          where the database, chunks and secrets live, for
                          one service at a time (env VELMARIX_LOCAL_DATA_DIR;
                          default $XDG_DATA_HOME/Velmarix/local-service or
                          ~/.local/share/Velmarix/local-service)
  --host ADDR             loopback address to listen on (default 127.0.0.1)
  --api-port N            port of the API (default 8787; 0 picks a free one)
  --web-port N            port of the web host (default 3000; 0 picks one)
  --signing-key-file F    file with the base64 Ed25519 seed that signs build
                          manifests (env VELMARIX_LOCAL_SIGNING_KEY_FILE;
                          default: the development key "local-1" that
                          development builds of the client trust)
  --signing-key-id ID     id announced for that key (default local-1)
  --token-ttl S           access token lifetime in seconds (default 3600)
  --storage-url-ttl S     lifetime of signed storage addresses (default 900)
  --large-game-mib N      also seed "Long Haul", a game of about N MiB, when
                          the data folder is seeded (for install benchmarks)
  --no-seed               leave a fresh data folder empty
  --log-requests          print each request's method and path (not its
                          query) as it arrives
  -h, --help              this text

Seeded accounts (development sign-in by e-mail, or pick one on the sign-in
page): player@velmarix.local, creator@velmarix.local,
curator@velmarix.local, admin@velmarix.local, and a few more players and
creators. The staff account admin@velmarix.local confirms decisions with a
password: VELMARIX_LOCAL_STAFF_PASSWORD, or the local default of the README;
the seeded creators confirm a step-up with VELMARIX_LOCAL_CREATOR_PASSWORD, or
theirs.

Builds waiting for a review (the first Stable build of a released game on a
platform) are listed, released onto Stable or refused by staff with
  velmarix-local-service review list [--data-dir DIR]
  velmarix-local-service review release BUILD_ID [--allow-older] [--data-dir DIR]
  velmarix-local-service review refuse BUILD_ID [--data-dir DIR]
beside a running service or without one. A request ends once Stable holds a
newer build for its platform; releasing a build older than the one on Stable
puts players back on it, and is refused unless --allow-older says so.

The update manifest of the client is served from
DATA_DIR/releases/client/stable/latest.json when that file exists, and
answered 204 (no newer client) when it does not; other files under
DATA_DIR/releases are served beside it.
)";
}

}  // namespace velmarix::local_service
