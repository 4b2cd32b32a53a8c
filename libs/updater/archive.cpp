/*
 * Unpacks a Zstandard-compressed tar held in memory into a folder with libarchive, reading entry
 * by entry and writing each one through a disk writer. Each entry's name has any leading "./"
 * stripped and must be a plain file or folder with a relative path free of "..". The name is then
 * rewritten to lie under the target before its header and data blocks are written. Any failure
 * returns an English text at once, and write failures tell a full disk apart from other faults.
 */
#include "updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "updater/fail.hpp"

namespace velmarix::updater {
namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// libarchive may hold no text for the last error, so a fixed text is used instead.
std::string error_of(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// A failed write says why: the archive's own text ("Write failed") does not
// tell a full disk from any other fault, and a full disk is one the user can mend.
std::unexpected<std::string> write_failure(struct archive* out) {
  // An exceeded quota counts as a full disk too. Any other positive errno appends the system's
  // message for it to the archive's own text.
  const int code = archive_errno(out);
  if (code == ENOSPC || code == EDQUOT) return fail("cannot unpack the update: the disk is full");
  std::string text = "cannot unpack the update: " + error_of(out);
  if (code > 0) text += " (" + std::generic_category().message(code) + ")";
  return fail(std::move(text));
}

// A path inside the archive that stays below the target folder.
bool is_contained(std::string_view path) {
  // The check works on path components. So "a/../b" is refused even though it would end inside the
  // target, while a name such as "..x" passes.
  if (path.empty() || path.front() == '/') return false;
  std::filesystem::path p(path);
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> unpack_client_archive(std::string_view archive, const std::filesystem::path& into) {
  Reader in(archive_read_new(), archive_read_free);
  Writer out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return fail("cannot unpack the update: out of memory");
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  // NO_OVERWRITE and SECURE_NODOTDOT are set on the writer as well. An existing file in the
  // target, or a ".." in the rewritten path, also makes the header write fail.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return fail("cannot read the update archive: " + error_of(in.get()));
  }
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return fail("cannot read the update archive: " + error_of(in.get()));
    // A missing pathname becomes empty. Leading "./" pairs are stripped, so an entry that names
    // only the root is skipped.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    if (name.empty() || name == ".") continue;
    auto type = archive_entry_filetype(entry);
    // Links could point the next entry anywhere on the disk; the client ships none.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
      return fail("the update archive holds an entry that is not a file or folder: " + name);
    }
    if (!is_contained(name)) return fail("the update archive holds a path outside its folder: " + name);
    // The target path is written back into the entry so the disk writer places it under `into`.
    // Permissions and times come from the entry through the options above.
    std::string target = (into / name).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return write_failure(out.get());
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Blocks are copied with their offsets until the entry's ARCHIVE_EOF; any other end code is a
    // read failure.
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return write_failure(out.get());
      }
    }
    if (rc != ARCHIVE_EOF) return fail("cannot read the update archive: " + error_of(in.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return write_failure(out.get());
    }
  }
  // Closing the disk writer applies what it deferred, such as folder permissions and times, so it
  // can still fail after every entry succeeded.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return write_failure(out.get());
  return {};
}

}  // namespace velmarix::updater
