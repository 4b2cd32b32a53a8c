#pragma once
// install_build: puts one build into a game folder from a ChunkSource: a first
// install, an update to another build of the same game, or a repair of the
// installed build. Every file of the build that is not already correct is
// written into the staging folder inside `.velmarix`, checked against its hash
// and only then moved into place, so an interrupted install resumes from its
// bookkeeping and never leaves a half-written file at a game path.
//
// The call runs on the calling thread and starts up to 32 scoped workers that
// end before it returns. One install at a time per folder: nothing here locks
// the folder against a second caller.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "content/chunk_source.hpp"
#include "content/error.hpp"
#include "content/manifest.hpp"

namespace velmarix::install {

// The download manager treats Downloading as the transfer phase.
enum class InstallStage : std::uint8_t { Checking = 0, Downloading = 1, Verifying = 2, Placing = 3 };

// done and total count bytes of file content; downloaded counts stored bytes
// fetched from the source so far.
struct InstallProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  InstallStage stage = InstallStage::Checking;

  bool operator==(const InstallProgress&) const = default;
};

struct InstallOptions {
  // Copied into pending.json and installed.json.
  std::string channel;
  // When it turns true the install stops at its next cancel point.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Called from the calling thread and, during the transfer, from every worker
  // at once and without order between them: it must be safe to call concurrently.
  std::function<void(const InstallProgress&)> progress;
  // Requested worker threads; 0 runs one, more than 32 runs 32.
  std::size_t workers = 8;
  // Never trust a file's size and modification time alone (repairs).
  bool deep_verify = false;
};

enum class InstallKind : std::uint8_t { Fresh = 0, Update = 1, SameBuild = 2 };

struct InstallReport {
  std::string build_id;
  std::string version;
  std::uint64_t files_written = 0;
  std::uint64_t files_unchanged = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t chunks_downloaded = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t chunks_reused = 0;
  std::uint64_t bytes_reused = 0;
  std::uint64_t bytes_resumed = 0;
  std::uint64_t bytes_total = 0;
  InstallKind kind = InstallKind::Fresh;
};

// `dir` is the absolute game folder, already checked against the install
// location rules; `manifest` has passed validation and its signature check.
content::Result<InstallReport> install_build(const std::filesystem::path& dir,
                                             const content::VerifiedManifest& manifest, content::ChunkSource& source,
                                             const InstallOptions& options);

// The bytes of the build an interrupted install already wrote into the game
// folder's staging folder (0 when the staging folder belongs to another build
// or cannot be read): the progress a resumed install starts from. A figure
// for display: resuming keeps only the whole chunks that still hash right,
// which may be a little less.
std::uint64_t staged_bytes(const std::filesystem::path& dir, const content::Manifest& manifest);

}  // namespace velmarix::install

namespace velmarix::install {

// The new build's file paths, each lowercased with the full Unicode mapping,
// for removing what a build no longer has without touching a file that only
// changed letter case.
std::unordered_set<std::string> new_path_set(const std::vector<content::FileEntry>& files);

}  // namespace velmarix::install
