#include "publish/build.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "content/chunker.hpp"
#include "content/paths.hpp"
#include "base/unicode.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "platform/dir_walk.hpp"
#include "platform/mutex.hpp"
#include "platform/processors.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using Kind = platform::WalkEntry::Kind;

constexpr unsigned kMaxWorkers = 16;
constexpr unsigned kWorkersWhenUnknown = 4;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Every file of the folder, in the order the walk met them. Refuses links and
// anything that is neither a file nor a folder before a byte is read: a pipe
// or a device could block the scan or feed it without end.
content::Result<std::vector<FoundFile>> find_files(const fs::path& root) {
  std::vector<FoundFile> found;
  std::optional<content::DepotError> refused;
  auto walked = platform::walk_tree(root, [&](const platform::WalkEntry& entry) {
    if (entry.kind == Kind::Folder) return true;
    const fs::path relative = entry.path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      refused = content::DepotError::Other{"file outside of the build folder"};
      return false;
    }
    if (entry.kind == Kind::Link) {
      refused =
          content::DepotError::InvalidPath{base::to_valid_utf8(relative.native()), "links are not allowed in a build"};
      return false;
    }
    if (entry.kind == Kind::Special) {
      refused = content::DepotError::InvalidPath{base::to_valid_utf8(relative.native()),
                                                 "only regular files and folders are allowed in a build"};
      return false;
    }
    auto path = content::relative_build_path(relative);
    if (!path) {
      refused = std::move(path.error());
      return false;
    }
    if (entry.attributes_error) {
      refused = content::io_error(entry.path, entry.attributes_error);
      return false;
    }
    found.push_back({std::move(*path), entry.path, entry.size, entry.executable});
    return true;
  });
  if (!walked) return std::unexpected(content::io_error(walked.error().path, walked.error().error));
  if (refused) return std::unexpected(std::move(*refused));
  return found;
}

unsigned worker_count(std::size_t files) {
  unsigned n = platform::logical_processor_count();
  n = n == 0 ? kWorkersWhenUnknown : std::min(n, kMaxWorkers);
  return static_cast<unsigned>(std::min<std::size_t>(n, files));
}

using Slot = std::optional<content::Result<ChunkedFile>>;

// Chunks every file on parallel workers, one file at a time per worker from a
// shared counter so that large and small files balance out. Every file is
// processed even when some fail: which failure is reported is decided later,
// by path order, not by which worker got there first.
std::vector<Slot> chunk_files(const std::vector<FoundFile>& files, std::uint64_t total, const BuildProgress& progress,
                              const std::atomic<bool>* cancel) {
  // The results as the workers deliver them.
  struct Slots {
    platform::Mutex mutex;
    platform::CondVar all_filled;
    std::vector<Slot> slots GUARDED_BY(mutex);
    std::size_t filled GUARDED_BY(mutex) = 0;
  };
  Slots done{.slots = std::vector<Slot>(files.size())};
  std::atomic<std::size_t> next_file{0};
  std::atomic<std::uint64_t> bytes_read{0};

  auto work = [&] {
    for (;;) {
      const std::size_t i = next_file.fetch_add(1);
      if (i >= files.size()) return;
      content::Result<ChunkedFile> result = chunk_file(files[i].full_path, bytes_read, cancel);
      platform::MutexLock lock(done.mutex);
      done.slots[i] = std::move(result);
      if (++done.filled == done.slots.size()) done.all_filled.notify_all();
    }
  };
  auto report = [&] {
    platform::MutexLock lock(done.mutex);
    for (;;) {
      lock.unlock();
      progress(std::min(bytes_read.load(), total), total);
      lock.lock();
      // Waits on the condition instead of sleeping blindly, so that a scan
      // that ends between two reports is not held up by the interval.
      if (done.all_filled.wait_for(done.mutex, kProgressInterval,
                                   [&]() REQUIRES(done.mutex) { return done.filled == done.slots.size(); })) {
        return;
      }
    }
  };

  std::vector<std::jthread> threads;
  const unsigned workers = worker_count(files.size());
  threads.reserve(workers + 1);
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
  if (progress) threads.emplace_back(report);
  threads.clear();  // joins
  platform::MutexLock lock(done.mutex);
  return std::move(done.slots);
}

}  // namespace

content::Result<ScannedBuild> build_manifest(const fs::path& root, const BuildInput& input,
                                             const BuildProgress& progress, const std::atomic<bool>* cancel) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return std::unexpected(content::io_error(root, ScanIoError::NotAFolder));
  }

  auto found = find_files(root);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<FoundFile> files = std::move(*found);
  if (files.empty()) return std::unexpected(content::invalid_manifest_error("the build folder is empty"));
  content::sort_scanned_files(files);
  if (auto checked = content::check_scanned_paths(files); !checked) return std::unexpected(std::move(checked.error()));

  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  std::vector<Slot> slots = chunk_files(files, total, progress, cancel);

  ScannedBuild out;
  out.root = root;
  content::Manifest& m = out.manifest;
  std::unordered_map<std::string, std::uint32_t> chunk_index;
  for (std::size_t i = 0; i < files.size(); ++i) {
    content::Result<ChunkedFile>& result = *slots[i];
    if (!result) return std::unexpected(std::move(result.error()));
    // A program of a Linux build carries its execute bit; without the mode
    // "exec" the install would place it as a plain file that cannot start.
    const auto mode = files[i].executable ? content::FileMode::Exec : content::FileMode::File;
    content::FileEntry entry{files[i].path, result->size, std::move(result->hash), mode, {}};
    std::uint64_t offset = 0;
    for (content::ChunkEntry& chunk : result->chunks) {
      const std::uint64_t size = chunk.size;
      auto [it, added] = chunk_index.try_emplace(chunk.hash, static_cast<std::uint32_t>(m.chunks.size()));
      if (added) {
        m.download_size += chunk.stored_size;
        m.chunks.push_back(std::move(chunk));
        out.origins.push_back({i, offset});
      }
      entry.parts.push_back({it->second, 0, size});
      offset += size;
    }
    m.install_size += entry.size;
    m.files.push_back(std::move(entry));
    out.files.push_back(files[i].full_path);
  }

  if (input.exe) {
    m.launch.exe = to_slash_path(*input.exe);
  } else {
    auto exes = find_root_exes(m.files);
    if (exes.empty())
      return std::unexpected(content::invalid_manifest_error("no .exe at the root of the folder: pass --exe"));
    if (exes.size() > 1) {
      return std::unexpected(content::invalid_manifest_error("several .exe at the root of the folder: pass --exe"));
    }
    m.launch.exe = exes.front();
  }
  m.launch.args = input.args;
  m.launch.cwd = input.cwd ? to_slash_path(*input.cwd) : ".";

  m.format = 1;
  m.game_id = input.game_id;
  m.build_id = input.build_id ? *input.build_id : base::new_uuid_v7();
  m.platform = input.platform;
  m.version = input.version;
  m.created_at = base::utc_now_text();
  m.chunking = {"fastcdc-v2020", content::kBuildChunking.min, content::kBuildChunking.avg, content::kBuildChunking.max};
  m.hash = "blake3";
  m.compression = "zstd";
  for (const auto& p : input.mutable_files) m.mutable_files.push_back(to_slash_path(p));

  auto json = content::manifest_to_json(m);
  if (!json) return std::unexpected(std::move(json.error()));
  out.manifest_json = std::move(*json);
  return out;
}

std::vector<std::string> find_root_exes(const std::vector<content::FileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    if (f.path.find('/') != std::string::npos) continue;
    if (base::to_lower(f.path).ends_with(".exe")) out.push_back(f.path);
  }
  return out;
}

std::string to_slash_path(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace velmarix::publish
