#include "install/verify.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "install/install_records.hpp"
#include "content/paths.hpp"
#include "content/hash_file.hpp"
#include "platform/fs.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;

enum class Outcome { Good, Mismatched, Missing, Skipped };

bool is_not_found(const content::DepotError& error) {
  const auto* io = error.get_if<content::DepotError::Io>();
  return io != nullptr && (io->source == std::errc::no_such_file_or_directory ||
                           io->source == std::errc::not_a_directory);
}

// Build paths of a verified manifest resolved inside the game folder as
// resolve_in_root does (a parent that is a link, a file or unreadable makes
// the path unresolvable), but each parent folder is looked at once per
// verification instead of once per file below it: a build of many small files
// would otherwise read the metadata of its folders more often than that of
// its files. The paths passed the path rules when the manifest was read.
class Resolver {
 public:
  explicit Resolver(const fs::path& dir) : dir_(dir) {}

  std::optional<fs::path> resolve(std::string_view build_path) {
    for (std::size_t slash = build_path.find('/'); slash != std::string_view::npos;
         slash = build_path.find('/', slash + 1)) {
      const std::string_view parent = build_path.substr(0, slash);
      if (folders_.contains(parent)) continue;
      auto kind = platform::entry_kind(dir_ / parent);
      if (!kind) return std::nullopt;
      if (*kind == platform::EntryKind::Missing) break;  // so is everything below it
      if (*kind != platform::EntryKind::Folder) return std::nullopt;
      folders_.emplace(parent);
    }
    return dir_ / build_path;
  }

 private:
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  const fs::path& dir_;
  std::unordered_set<std::string, Hash, std::equal_to<>> folders_;  // parents seen to be folders
};

// What the file's metadata alone says. A file that needs its content read
// comes back as nullopt together with its resolved path.
std::optional<Outcome> judge_by_metadata(Resolver& resolver, const content::FileEntry& file,
                                         const InstalledFileIndex& records, bool deep, fs::path& target) {
  auto resolved = resolver.resolve(file.path);
  if (!resolved) return Outcome::Mismatched;
  target = std::move(*resolved);

  // One look at the file's own metadata answers the common case; only an
  // entry that is not a regular file needs a second look to tell a missing
  // file from a link, a folder or something else.
  auto stamp = regular_file_stamp(target);
  if (!stamp) {
    auto kind = platform::entry_kind(target);
    if (!kind || *kind == platform::EntryKind::Missing) return Outcome::Missing;
    return Outcome::Mismatched;
  }
  if (stamp->size != file.size) return Outcome::Mismatched;

  // The quick look judges every file by its installed record, the launch
  // executable too: reading the program at every start would make the start
  // as slow as the program is large.
  if (!deep) {
    auto it = records.find(file.path);
    if (it != records.end() && it->second.size == stamp->size && it->second.mtime_ns == stamp->mtime_ns) {
      return Outcome::Good;
    }
  }
  return std::nullopt;
}

}  // namespace

content::Result<VerifyReport> verify_install(const fs::path& dir, std::span<const content::TrustedKey> trusted_keys, bool deep) {
  auto installed = read_installed(dir);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return std::unexpected(content::DepotError::NotInstalled{dir});

  auto verified = content::verify_envelope((*installed)->envelope, trusted_keys);
  if (!verified) return std::unexpected(verified.error());
  const content::Manifest& manifest = verified->manifest;

  const InstalledFileIndex records = index_installed_files((*installed)->files);

  auto pending = read_pending(dir);
  if (!pending) return std::unexpected(pending.error());

  VerifyReport report;
  report.build_id = manifest.build_id;
  report.version = manifest.version;
  report.channel = (*installed)->channel;
  report.pending = pending->has_value();

  // Every file's metadata is read before any file is hashed, so a file of the
  // wrong size is never read at all.
  const std::size_t count = manifest.files.size();
  std::vector<Outcome> outcomes(count, Outcome::Skipped);
  std::vector<std::pair<std::size_t, fs::path>> to_hash;
  Resolver resolver(dir);
  for (std::size_t i = 0; i < count; ++i) {
    const content::FileEntry& file = manifest.files[i];
    if (content::is_mutable(manifest, file.path)) continue;
    ++report.files_checked;
    fs::path target;
    if (auto outcome = judge_by_metadata(resolver, file, records, deep, target)) {
      outcomes[i] = *outcome;
    } else {
      to_hash.emplace_back(i, std::move(target));
    }
  }

  for (const auto& [i, target] : to_hash) {
    auto hash = content::hash_file(target);
    if (!hash) {
      // Deleted since its metadata was read: missing like any other.
      if (is_not_found(hash.error())) {
        outcomes[i] = Outcome::Missing;
        continue;
      }
      return std::unexpected(hash.error());
    }
    outcomes[i] = *hash == manifest.files[i].hash ? Outcome::Good : Outcome::Mismatched;
  }

  for (std::size_t i = 0; i < count; ++i) {
    if (outcomes[i] == Outcome::Mismatched) report.mismatched.push_back(manifest.files[i].path);
    if (outcomes[i] == Outcome::Missing) report.missing.push_back(manifest.files[i].path);
  }
  return report;
}

}  // namespace velmarix::install
