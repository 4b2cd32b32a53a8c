#include "install/registry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/set_aside.hpp"

namespace velmarix::install {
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
    return base::json::record("InstallEntry", base::json::field("game_id", &EntryRecord::game_id),
                              base::json::field("slug", &EntryRecord::slug),
                              base::json::field("channel", &EntryRecord::channel),
                              base::json::field("title", &EntryRecord::title, base::json::defaulted),
                              base::json::field("dir", &EntryRecord::dir));
  }
};

struct RegistryRecord {
  std::vector<EntryRecord> installs;

  static constexpr auto json_record() {
    return base::json::record("RegistryFile", base::json::field("installs", &RegistryRecord::installs));
  }
};

// Moves a registry that does not parse out of the way of the next save, under
// a name no earlier copy holds.
content::Status keep_damaged_aside(const fs::path& path) {
  auto aside = platform::set_aside(path, path.native() + ".damaged");
  if (!aside) return std::unexpected(content::io_error(path, aside.error()));
  return {};
}

bool is_valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) return false;
  return std::ranges::all_of(slug, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// An unset variable and an empty one both give nothing.
std::optional<std::string> env_value(const char* name) {
  auto v = platform::environment_variable(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

content::Result<RegistryFile> load_registry(const fs::path& path) {
  auto bytes = platform::read_small_file(path);
  if (!bytes) return std::unexpected(content::io_error(path, bytes.error()));
  if (!*bytes) return RegistryFile{};

  auto record = base::json::read<RegistryRecord>(**bytes);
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

content::Status save_registry(const fs::path& path, RegistryFile registry) {
  RegistryRecord record;
  record.installs.reserve(registry.installs.size());
  for (auto& e : registry.installs) {
    // The writer would turn bad bytes into U+FFFD: a folder that no longer
    // names the game's folder. Refuse instead of storing a wrong one.
    if (!base::is_valid_utf8(e.dir.native())) {
      return std::unexpected(content::io_error(e.dir, std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    record.installs.push_back(
        EntryRecord{std::move(e.game_id), std::move(e.slug), std::move(e.channel), std::move(e.title), e.dir.native()});
  }
  return content::write_file_atomic(path, base::json::write_indented(record));
}

content::Status upsert_install_entry(const fs::path& path, InstallEntry entry) {
  auto registry = load_registry(path);
  if (!registry) return std::unexpected(registry.error());
  remove_install_entries(registry->installs, entry.game_id, entry.channel);
  registry->installs.push_back(std::move(entry));
  return save_registry(path, std::move(*registry));
}

void remove_install_entries(std::vector<InstallEntry>& installs, std::string_view game_id, std::string_view channel) {
  std::erase_if(installs, [&](const InstallEntry& e) { return e.game_id == game_id && e.channel == channel; });
}

content::Result<fs::path> default_game_folder(std::string_view slug, std::string_view channel) {
  if (!is_valid_slug(slug)) {
    return std::unexpected(content::DepotError::Other{"invalid game slug `" + std::string(slug) + "`"});
  }
  std::string name;
  if (channel == "stable") {
    name = slug;
  } else if (channel == "beta" || channel == "demo") {
    name = std::string(slug) + "-" + std::string(channel);
  } else {
    return std::unexpected(content::DepotError::Other{"unknown channel `" + std::string(channel) + "`"});
  }

  if (auto games = env_value("VELMARIX_GAMES_DIR")) {
    return fs::path(*games) / name;
  }
  // An empty or relative user folder would put the games wherever the current
  // folder happens to be; such a value is passed over.
  for (const char* var : {"USERPROFILE", "HOME"}) {
    auto v = env_value(var);
    if (!v) continue;
    fs::path base(*v);
    if (!base.is_absolute()) continue;
    return base / "VelmarixGames" / name;
  }
  return std::unexpected(content::DepotError::Other{"no user folder on this system"});
}

}  // namespace velmarix::install
