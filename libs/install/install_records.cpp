#include "install/install_records.hpp"

#include "base/json.hpp"
#include "platform/file.hpp"
#include "platform/file_info.hpp"

namespace velmarix::install {
namespace {
namespace fs = std::filesystem;

// The JSON form of each record, declared once for reading and writing.
struct EnvelopeJson {
  std::string manifest;
  std::string signature;
  std::string key_id;
  static constexpr auto json_record() {
    return base::json::record("Envelope", base::json::field("manifest", &EnvelopeJson::manifest),
                        base::json::field("signature", &EnvelopeJson::signature),
                        base::json::field("key_id", &EnvelopeJson::key_id));
  }
};

struct InstalledFileJson {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  static constexpr auto json_record() {
    return base::json::record("InstalledFile", base::json::field("path", &InstalledFileJson::path),
                        base::json::field("size", &InstalledFileJson::size),
                        base::json::field("mtime_ns", &InstalledFileJson::mtime_ns));
  }
};

struct PendingJson {
  EnvelopeJson envelope;
  std::string channel;
  std::string started_at;
  static constexpr auto json_record() {
    return base::json::record("Pending", base::json::field("envelope", &PendingJson::envelope),
                        base::json::field("channel", &PendingJson::channel),
                        base::json::field("started_at", &PendingJson::started_at));
  }
};

struct InstalledJson {
  EnvelopeJson envelope;
  std::string channel;
  std::string installed_at;
  std::vector<InstalledFileJson> files;
  static constexpr auto json_record() {
    return base::json::record("Installed", base::json::field("envelope", &InstalledJson::envelope),
                        base::json::field("channel", &InstalledJson::channel),
                        base::json::field("installed_at", &InstalledJson::installed_at),
                        base::json::field("files", &InstalledJson::files));
  }
};

struct JournalJson {
  std::string build_id;
  static constexpr auto json_record() {
    return base::json::record("Journal", base::json::field("build_id", &JournalJson::build_id));
  }
};

struct KeptJson {
  std::string game_id;
  static constexpr auto json_record() { return base::json::record("Kept", base::json::field("game_id", &KeptJson::game_id)); }
};

EnvelopeJson to_json(const content::Envelope& e) { return {e.manifest, e.signature, e.key_id}; }
content::Envelope from_json(EnvelopeJson&& e) { return {std::move(e.manifest), std::move(e.signature), std::move(e.key_id)}; }

// The read rule of every record: a missing file (or folder on the way) is no
// record, any other read failure is Io, text that does not parse is damaged.
template <class J>
content::Result<std::optional<J>> read_record(const fs::path& path) {
  auto text = platform::read_small_file(path);
  if (!text) return std::unexpected(content::io_error(path, text.error()));
  if (!*text) return std::optional<J>{};
  auto value = base::json::read<J>(**text);
  if (!value) return std::unexpected(content::integrity_error(path.string() + " is damaged: " + value.error().text()));
  return std::optional<J>(std::move(*value));
}

}  // namespace

fs::path state_dir_of(const fs::path& game_dir) { return game_dir / kStateDirName; }

content::Result<std::optional<Pending>> read_pending(const fs::path& game_dir) {
  auto j = read_record<PendingJson>(state_dir_of(game_dir) / kPendingFileName);
  if (!j) return std::unexpected(j.error());
  if (!*j) return std::optional<Pending>{};
  auto& v = **j;
  return Pending{from_json(std::move(v.envelope)), std::move(v.channel), std::move(v.started_at)};
}

content::Result<std::optional<Installed>> read_installed(const fs::path& game_dir) {
  auto j = read_record<InstalledJson>(state_dir_of(game_dir) / kInstalledFileName);
  if (!j) return std::unexpected(j.error());
  if (!*j) return std::optional<Installed>{};
  auto& v = **j;
  Installed out{from_json(std::move(v.envelope)), std::move(v.channel), std::move(v.installed_at), {}};
  out.files.reserve(v.files.size());
  for (auto& f : v.files) out.files.push_back({std::move(f.path), f.size, f.mtime_ns});
  return out;
}

content::Result<std::optional<Journal>> read_journal(const fs::path& file) {
  auto j = read_record<JournalJson>(file);
  if (!j) return std::unexpected(j.error());
  if (!*j) return std::optional<Journal>{};
  return Journal{std::move((*j)->build_id)};
}

content::Result<std::optional<Kept>> read_kept(const fs::path& file) {
  auto j = read_record<KeptJson>(file);
  if (!j) return std::unexpected(j.error());
  if (!*j) return std::optional<Kept>{};
  return Kept{std::move((*j)->game_id)};
}

std::string pending_to_json(const Pending& r) {
  return base::json::write(PendingJson{to_json(r.envelope), r.channel, r.started_at});
}

std::string installed_to_json(const Installed& r) {
  InstalledJson j{to_json(r.envelope), r.channel, r.installed_at, {}};
  j.files.reserve(r.files.size());
  for (const auto& f : r.files) j.files.push_back({f.path, f.size, f.mtime_ns});
  return base::json::write(j);
}

std::string journal_to_json(const Journal& r) { return base::json::write(JournalJson{r.build_id}); }
std::string kept_to_json(const Kept& r) { return base::json::write(KeptJson{r.game_id}); }

InstalledFileIndex index_installed_files(const std::vector<InstalledFile>& files) {
  InstalledFileIndex index;
  index.reserve(files.size());
  for (const auto& f : files) index.insert_or_assign(f.path, f);
  return index;
}

std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  auto info = platform::file_info(path);
  if (!info || info->kind != platform::EntryKind::File) return std::nullopt;
  return FileStamp{info->size, info->mtime_ns};
}

bool matches_record(const fs::path& path, const InstalledFile* record) {
  if (!record) return false;
  auto stamp = regular_file_stamp(path);
  return stamp && stamp->size == record->size && stamp->mtime_ns == record->mtime_ns;
}

bool is_file_of_size(const fs::path& path, std::uint64_t size) {
  auto stamp = regular_file_stamp(path);
  return stamp && stamp->size == size;
}

}  // namespace velmarix::install
