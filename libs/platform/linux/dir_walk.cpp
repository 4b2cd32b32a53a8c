#include "platform/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

using Kind = WalkEntry::Kind;

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

Kind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Special;
}

Kind kind_of_listing(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return Kind::Folder;
    case DT_LNK:
      return Kind::Link;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return Kind::Special;
    default:
      return Kind::File;
  }
}

// Walks the folder open at `fd` (taken over). Returns false when the walk must
// stop, with `failure` set when it stopped on an error.
// With `skip_unreadable`, a failure below the root ends only the folder it
// happened in.
bool walk_folder(int fd, const std::filesystem::path& path, const std::function<bool(const WalkEntry&)>& visit,
                 bool skip_unreadable, std::optional<WalkFailure>& failure) {
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
  if (!dir) {
    failure = WalkFailure{path, last_error()};
    ::close(fd);
    return false;
  }
  const auto skip_or_stop = [&](WalkFailure f) {
    if (skip_unreadable) return true;
    failure = std::move(f);
    return false;
  };
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return skip_or_stop(WalkFailure{path, last_error()});
      return true;
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;

    WalkEntry entry;
    entry.path = path / name;
    struct stat st;
    // The entry's own attributes, never its target's: the kind tells a link
    // apart from what it points to.
    if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = kind_of_mode(st.st_mode);
      if (entry.kind == Kind::File) {
        entry.size = static_cast<std::uint64_t>(st.st_size);
        entry.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
      }
    } else {
      entry.attributes_error = last_error();
      entry.kind = kind_of_listing(e->d_type);
    }
    if (!visit(entry)) return false;
    if (entry.kind == Kind::Folder) {
      // O_NOFOLLOW: a folder replaced by a link after it was listed is not
      // entered.
      int sub = ::openat(::dirfd(dir.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!skip_or_stop(WalkFailure{entry.path, last_error()})) return false;
        continue;
      }
      std::optional<WalkFailure> below;
      if (!walk_folder(sub, entry.path, visit, skip_unreadable, below)) {
        if (!below || !skip_unreadable) {
          failure = std::move(below);
          return false;
        }
      }
    }
  }
}

}  // namespace

std::expected<void, WalkFailure> walk_tree(const std::filesystem::path& root,
                                           const std::function<bool(const WalkEntry&)>& visit, bool skip_unreadable) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(WalkFailure{root, last_error()});
  std::optional<WalkFailure> failure;
  walk_folder(fd, root, visit, skip_unreadable, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace velmarix::platform
