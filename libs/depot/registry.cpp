#include "depot/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "depot/json.hpp"
#include "depot/unicode.hpp"
#include "depot/util.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace velmarix::depot {
namespace {

namespace fs = std::filesystem;

// The file's form of the records: the folder is a text there.
struct EntryRecord {
  std::string game_id;
  std::string slug;
  std::string channel;
  std::string title;
  std::string dir;

  static constexpr auto json_record() {
    return json::record("InstallEntry", json::field("game_id", &EntryRecord::game_id),
                        json::field("slug", &EntryRecord::slug), json::field("channel", &EntryRecord::channel),
                        json::field("title", &EntryRecord::title, json::defaulted),
                        json::field("dir", &EntryRecord::dir));
  }
};

struct RegistryRecord {
  std::vector<EntryRecord> installs;

  static constexpr auto json_record() {
    return json::record("RegistryFile", json::field("installs", &RegistryRecord::installs));
  }
};

// The whole file, or nullopt when it does not exist.
std::expected<std::optional<std::string>, std::error_code> read_whole_file(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(file.error());
  }
  std::string bytes;
  std::byte buffer[65536];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return bytes;
}

// Moves a registry that does not parse out of the way of the next save, under
// a name no earlier copy holds.
Status keep_damaged_aside(const fs::path& path) {
  constexpr int kMaxCopies = 99;
  for (int n = 1; n <= kMaxCopies; ++n) {
    fs::path aside(path.native() + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n)));
    auto kind = platform::entry_kind(aside);
    if (!kind) return std::unexpected(io_error(aside, kind.error()));
    if (*kind != platform::EntryKind::Missing) continue;
    if (auto ec = platform::rename_replace(path, aside); ec) return std::unexpected(io_error(path, ec));
    return {};
  }
  return std::unexpected(io_error(path, std::make_error_code(std::errc::file_exists)));
}

bool is_valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) return false;
  return std::ranges::all_of(slug, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// An unset variable and an empty one both give nothing.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

Result<RegistryFile> load_registry(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(io_error(path, bytes.error()));
  if (!*bytes) return RegistryFile{};

  auto record = json::read<RegistryRecord>(**bytes);
  if (!record) {
    // Read as empty, but never let the next save overwrite the only copy of
    // the player's list: it may be repairable by hand.
    if (auto kept = keep_damaged_aside(path); !kept) return std::unexpected(kept.error());
    return RegistryFile{};
  }
  RegistryFile registry;
  registry.installs.reserve(record->installs.size());
  for (auto& e : record->installs) {
    registry.installs.push_back(InstallEntry{std::move(e.game_id), std::move(e.slug), std::move(e.channel),
                                             std::move(e.title), fs::path(std::move(e.dir))});
  }
  return registry;
}

Status save_registry(const fs::path& path, RegistryFile registry) {
  RegistryRecord record;
  record.installs.reserve(registry.installs.size());
  for (auto& e : registry.installs) {
    // The writer would turn bad bytes into U+FFFD: a folder that no longer
    // names the game's folder. Refuse instead of storing a wrong one.
    if (!is_valid_utf8(e.dir.native())) {
      return std::unexpected(io_error(e.dir, std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    record.installs.push_back(EntryRecord{std::move(e.game_id), std::move(e.slug), std::move(e.channel),
                                          std::move(e.title), e.dir.native()});
  }
  return write_file_atomic(path, json::write_indented(record));
}

Status upsert_install_entry(const fs::path& path, InstallEntry entry) {
  auto registry = load_registry(path);
  if (!registry) return std::unexpected(registry.error());
  remove_install_entries(registry->installs, entry.game_id, entry.channel);
  registry->installs.push_back(std::move(entry));
  return save_registry(path, std::move(*registry));
}

void remove_install_entries(std::vector<InstallEntry>& installs, std::string_view game_id,
                            std::string_view channel) {
  std::erase_if(installs, [&](const InstallEntry& e) { return e.game_id == game_id && e.channel == channel; });
}

Result<fs::path> default_game_folder(std::string_view slug, std::string_view channel) {
  if (!is_valid_slug(slug)) {
    return std::unexpected(DepotError::Other{"invalid game slug `" + std::string(slug) + "`"});
  }
  std::string name;
  if (channel == "stable") {
    name = slug;
  } else if (channel == "beta" || channel == "demo") {
    name = std::string(slug) + "-" + std::string(channel);
  } else {
    return std::unexpected(DepotError::Other{"unknown channel `" + std::string(channel) + "`"});
  }

  if (const char* games = env_value("VELMARIX_GAMES_DIR")) {
    return fs::path(games) / name;
  }
  // An empty or relative user folder would put the games wherever the current
  // folder happens to be; such a value is passed over.
  for (const char* var : {"USERPROFILE", "HOME"}) {
    const char* v = env_value(var);
    if (v == nullptr) continue;
    fs::path base(v);
    if (!base.is_absolute()) continue;
    return base / "VelmarixGames" / name;
  }
  return std::unexpected(DepotError::Other{"no user folder on this system"});
}

}  // namespace velmarix::depot
