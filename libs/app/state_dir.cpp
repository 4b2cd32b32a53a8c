#include "app/state_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/build_environment.hpp"
#include "base/unicode.hpp"
#include "content/write_file_atomic.hpp"
#include "base/uuid.hpp"
#include "platform/file.hpp"
#include "platform/set_aside.hpp"

namespace velmarix::app {
namespace fs = std::filesystem;

namespace {

// The whole content of a small text file; nothing when it does not exist.
content::Result<std::optional<std::string>> read_text(const fs::path& path) {
  auto bytes = platform::read_small_file(path);
  if (!bytes) return std::unexpected(content::io_error(path, bytes.error()));
  if (!*bytes) return std::optional<std::string>{};
  std::string text = std::move(**bytes);
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(content::io_error(path, std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  return std::optional<std::string>{std::move(text)};
}

std::string other_environment_name(std::string_view marker) {
  bool well_formed = !marker.empty() && marker.size() <= 32 && std::all_of(marker.begin(), marker.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return well_formed ? std::string(marker) : "unknown";
}

std::string last_name(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string name = fs::path(text).filename().native();
  if (name.empty() || name == "/") return "state";
  return base::to_valid_utf8(name);
}

// Reads the marker, sets a foreign folder aside and claims the folder;
// `looks_left`: how many more times a marker that appeared meanwhile is read.
content::Result<std::optional<fs::path>> look_and_claim(const fs::path& folder, std::string_view environment,
                                                        StateFolderOrigin origin, int looks_left);

content::Status claim(const fs::path& folder, std::string_view environment) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(content::io_error(folder, ec));
  return content::write_file_atomic(folder / "env", environment);
}

}  // namespace

std::string_view client_environment() { return base::kServiceEnvironment; }

fs::path state_folder_name(const fs::path& base, std::string_view environment) {
  return base / "Velmarix" / (environment == "production" ? "state" : "state-local");
}

content::Result<fs::path> state_dir() { return state_dir(platform::process_environment(), client_environment()); }

content::Result<fs::path> state_dir(const platform::EnvironmentLookup& env, std::string_view environment) {
  fs::path folder;
  StateFolderOrigin origin = StateFolderOrigin::Default;
  if (auto chosen = env("VELMARIX_STATE_DIR"); chosen && !chosen->empty()) {
    folder = *chosen;
    origin = StateFolderOrigin::UserChosen;
  } else if (auto local = env("LOCALAPPDATA")) {
    folder = state_folder_name(*local, environment);
  } else if (auto xdg = env("XDG_STATE_HOME")) {
    folder = state_folder_name(*xdg, environment);
  } else if (auto home = env("HOME")) {
    folder = state_folder_name(fs::path(*home) / ".local/state", environment);
  } else {
    return std::unexpected(content::DepotError::Other{"no user data folder on this system"});
  }
  auto set_aside = set_aside_foreign_state(folder, environment, origin);
  if (!set_aside) return std::unexpected(set_aside.error());
  return folder;
}

content::Result<std::optional<fs::path>> set_aside_foreign_state(const fs::path& folder, std::string_view environment,
                                                                 StateFolderOrigin origin) {
  return look_and_claim(folder, environment, origin, 1);
}

namespace {

content::Result<std::optional<fs::path>> look_and_claim(const fs::path& folder, std::string_view environment,
                                                        StateFolderOrigin origin, int looks_left) {
  const fs::path marker_path = folder / "env";
  auto marker = read_text(marker_path);
  if (!marker) return std::unexpected(marker.error());

  std::optional<std::string> other;
  if (*marker) {
    std::string_view trimmed = base::trim_white_space(**marker);
    if (trimmed == environment) return std::optional<fs::path>{};
    other = other_environment_name(trimmed);
  } else {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(content::io_error(folder, ec));
    // Another client starting at the same moment may be claiming the folder
    // since the marker was read: what its claim writes is no sign of a
    // foreign client, and a marker it has put in place is read again.
    bool has_entries = false;
    bool marker_appeared = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == "env") {
        marker_appeared = true;
      } else if (!content::is_temporary_of(name, "env")) {
        has_entries = true;
      }
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(content::io_error(folder, ec));
    if (marker_appeared && looks_left > 0) return look_and_claim(folder, environment, origin, looks_left - 1);
    if (has_entries && environment != "local") {
      // A folder the user named may hold anything of theirs; only a folder the
      // client itself made is taken to be an unmarked development client's.
      if (origin == StateFolderOrigin::UserChosen) {
        return std::unexpected(
            content::DepotError::Other{folder.string() +
                                       " is not empty and was not made by a Velmarix client; "
                                       "set VELMARIX_STATE_DIR to an empty folder or to one the client made"});
      }
      other = "local";
    }
  }

  std::optional<fs::path> moved;
  if (other) {
    const fs::path parent = fs::path(folder).parent_path();
    auto aside = platform::set_aside(folder, parent / (last_name(folder) + "." + *other + ".bak"));
    if (aside) {
      moved = std::move(*aside);
    } else if (aside.error() == std::errc::file_exists) {
      return std::unexpected(content::DepotError::Other{"too many set-aside copies of " + folder.string() +
                                                        "; remove old `.bak` folders"});
    } else if (aside.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(content::DepotError::Other{
          folder.string() + " belongs to a `" + *other + "` client and could not be set aside (" +
          aside.error().message() + "); close that client and try again"});
    }
  }
  if (auto claimed = claim(folder, environment); !claimed) return std::unexpected(claimed.error());
  return moved;
}

}  // namespace

content::Result<std::string> load_install_id(const fs::path& folder) {
  const fs::path path = folder / "install_id";
  auto text = read_text(path);
  if (text && *text) {
    std::string_view trimmed = base::trim_white_space(**text);
    if (base::is_uuid_text(trimmed)) return std::string(trimmed);
  }
  std::string id = base::new_uuid_v4();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(content::io_error(folder, ec));
  if (text && !*text) {
    // No id yet: two clients starting at once on a fresh folder both get
    // here, and the one that comes second must take the first one's id, not
    // put its own over it (the first has already told it to the service).
    auto created = content::create_file_atomic(path, id);
    if (created) return id;
    const auto* io = created.error().get_if<content::DepotError::Io>();
    if (io == nullptr || io->source != std::errc::file_exists) return std::unexpected(created.error());
    auto theirs = read_text(path);
    if (!theirs) return std::unexpected(theirs.error());
    if (*theirs) {
      std::string_view trimmed = base::trim_white_space(**theirs);
      if (base::is_uuid_text(trimmed)) return std::string(trimmed);
    }
  }
  if (auto written = content::write_file_atomic(path, id); !written) return std::unexpected(written.error());
  return id;
}

}  // namespace velmarix::app
