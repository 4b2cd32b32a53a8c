/*
 * Checks build-relative paths against rules that keep them portable to Windows: non-empty NFC text
 * of at most kMaxBuildPathLength scalar values, made of slash-separated segments that are not
 * dot-only, reserved, device-like or holding forbidden characters. check_relative_path applies the
 * segment rules one segment at a time. check_path_list adds case-insensitive collision and
 * file-versus-folder checks across a whole list. relative_build_path converts a filesystem path
 * into this form, and resolve_in_root maps it back under a root, refusing links among its parents.
 */
#include "content/paths.hpp"

#include <array>
#include <cstdint>
#include <unordered_set>

#include <unicode/utf8.h>

#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace velmarix::content {
namespace {

// Compared with a segment's lower-cased stem. Windows also reserves the
// superscript digits after COM and LPT.
constexpr std::array<std::string_view, 32> kDeviceNames = {
    "con",       "prn",       "aux",       "nul",       "conin$",    "conout$",   "com0", "lpt0",
    "com\u00b9", "com\u00b2", "com\u00b3", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3", "com1", "com2",
    "com3",      "com4",      "com5",      "com6",      "com7",      "com8",      "com9", "lpt1",
    "lpt2",      "lpt3",      "lpt4",      "lpt5",      "lpt6",      "lpt7",      "lpt8", "lpt9",
};

// Wraps a path and a reason in DepotError::InvalidPath. The tests show these read as invalid path
// `p`: reason.
DepotError invalid(std::string_view path, std::string reason) {
  return DepotError::InvalidPath{std::string(path), std::move(reason)};
}

// Folds only ASCII A-Z, so any other byte must match exactly. Used for the reserved folder name.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the segment one code point at a time with ICU's U8_NEXT, which gives a negative value for
// a malformed sequence. Refuses control characters and the listed ASCII characters.
bool has_forbidden_character(std::string_view segment) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(segment.data());
  const auto length = static_cast<std::int32_t>(segment.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return true;  // not reachable for NFC-checked text
    if (base::is_control(static_cast<char32_t>(c))) return true;
    switch (c) {
      case '"':
      case '*':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Matches a tilde directly followed by a digit anywhere in the segment, as in GAME~1. The loop
// stops one short so segment[i + 1] stays in range.
bool looks_like_short_name(std::string_view segment) {
  for (std::size_t i = 0; i + 1 < segment.size(); ++i) {
    if (segment[i] == '~' && segment[i + 1] >= '0' && segment[i + 1] <= '9') return true;
  }
  return false;
}

// The stem is the text before the first dot with trailing spaces removed. So "Con .txt" gives con
// and matches, as does "nul.tar.gz".
bool is_device_name(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lowered = base::to_lower(stem);
  for (auto name : kDeviceNames)
    if (lowered == name) return true;
  return false;
}

// The reason a segment is refused, or empty.
std::string_view segment_fault(std::string_view segment) {
  // Rule order decides which reason is reported. An empty segment comes from a doubled or trailing
  // slash. A trailing dot or space is checked only after forbidden characters.
  if (segment.empty()) return "empty segment";
  if (segment == "." || segment == "..") return "`.` or `..` segment";
  if (equals_ascii_nocase(segment, kReservedFolderName)) return "`.velmarix` is reserved for the client";
  if (has_forbidden_character(segment)) return "character not allowed on Windows";
  if (segment.back() == ' ' || segment.back() == '.') return "segment ends with a dot or a space";
  if (looks_like_short_name(segment)) return "looks like a Windows short name (`~` followed by a digit)";
  if (is_device_name(segment)) return "reserved name on Windows";
  return {};
}

}  // namespace

Status check_relative_path(std::string_view path) {
  if (path.empty()) return std::unexpected(invalid(path, "empty path"));
  // Counts Unicode scalar values, not bytes.
  if (base::scalar_count(path) > kMaxBuildPathLength)
    return std::unexpected(invalid(path, "longer than 180 characters"));
  // Never normalised here: the same text must name the same file everywhere.
  if (!base::is_nfc(path)) return std::unexpected(invalid(path, "not NFC-normalized"));
  // Without this check, a leading slash would surface as an empty first segment with a less
  // telling reason.
  if (path.front() == '/') return std::unexpected(invalid(path, "absolute path"));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // For the last segment slash is npos, and substr with npos takes the rest of the text. For
    // example, a/b yields a, then b.
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (auto fault = segment_fault(segment); !fault.empty()) return std::unexpected(invalid(path, std::string(fault)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

// Each path is checked on its own, then lower-cased with base::to_lower and recorded. The first
// path whose lowered form repeats an earlier one is reported.
Status check_path_list(std::span<const std::string_view> paths) {
  std::vector<std::string> lowered;
  lowered.reserve(paths.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  // `lowered` never grows past its reservation, so views into it stay valid.
  for (auto path : paths) {
    if (auto ok = check_relative_path(path); !ok) return ok;
    lowered.push_back(base::to_lower(path));
    if (!seen.insert(lowered.back()).second)
      return std::unexpected(invalid(path, "collides with another path (case-insensitive)"));
  }
  // Every lowered prefix that ends just before a slash is a folder. For example, data/a/b.pak adds
  // data and data/a.
  std::unordered_set<std::string_view> folders;
  for (const auto& low : lowered) {
    for (std::size_t slash = low.find('/'); slash != std::string::npos; slash = low.find('/', slash + 1))
      folders.insert(std::string_view(low).substr(0, slash));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A path equal, ignoring case, to one of those folders is both a file and a folder, as with
    // Data beside data/a.pak.
    if (folders.contains(lowered[i])) return std::unexpected(invalid(paths[i], "is both a file and a folder"));
  }
  return {};
}

// Converts a relative filesystem path into build form. Repeated separators collapse, '.' names
// after the first are dropped, and each name is NFC-normalized before joining with '/'. A leading
// '/', a leading '.' or any '..' is refused, and the joined text must still pass
// check_relative_path.
Result<std::string> relative_build_path(const std::filesystem::path& relative) {
  const std::string& raw = relative.native();
  // Error messages carry the whole raw path converted to valid UTF-8, since the raw path may not
  // be valid UTF-8.
  const auto whole = [&] { return base::to_valid_utf8(raw); };
  std::vector<std::string_view> names;
  if (!raw.empty() && raw.front() == '/') return std::unexpected(invalid(whole(), "unexpected path component"));
  std::size_t start = 0;
  bool first = true;
  // The <= lets the loop visit the text after the last separator. For a/b, the final pass takes b
  // with slash set to size, and start then moves past size, ending the loop.
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    if (slash == std::string::npos) slash = raw.size();
    std::string_view name(raw.data() + start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;  // repeated or trailing separators
    // A first name of . is refused, so ./a fails, while a/./b reads as a/b.
    if (name == ".") {
      if (first) return std::unexpected(invalid(whole(), "unexpected path component"));
      continue;
    }
    first = false;
    if (name == "..") return std::unexpected(invalid(whole(), "unexpected path component"));
    names.push_back(name);
  }
  std::string joined;
  for (auto name : names) {
    // UTF-8 is checked per name before normalizing. An empty names list yields empty text, which
    // check_relative_path then refuses.
    if (!base::is_valid_utf8(name)) return std::unexpected(invalid(whole(), "file name is not valid Unicode"));
    if (!joined.empty()) joined += '/';
    joined += base::to_nfc(name);
  }
  if (auto ok = check_relative_path(joined); !ok) return std::unexpected(ok.error());
  return joined;
}

// Appends each segment to root. Every parent folder, but not the final entry, is looked up and
// must be missing or a real folder.
Result<std::filesystem::path> resolve_in_root(const std::filesystem::path& root, std::string_view build_path) {
  if (auto ok = check_relative_path(build_path); !ok) return std::unexpected(ok.error());
  std::filesystem::path current = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = build_path.find('/', start);
    current /= build_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    // A parent folder: links and junctions are never followed out of the root.
    auto kind = platform::entry_kind(current);
    if (!kind) return std::unexpected(io_error(current, kind.error()));
    switch (*kind) {
      case platform::EntryKind::Missing:
      case platform::EntryKind::Folder:
        break;
      case platform::EntryKind::Link:
        return std::unexpected(invalid(build_path, "goes through a link or a junction"));
      default:
        return std::unexpected(invalid(build_path, "a parent is not a folder"));
    }
  }
  return current;
}

// Maps a folder-walk failure. too_many_symbolic_link_levels reads as going through a link,
// not_a_directory as a parent that is not a folder, and anything else as an I/O error on the
// failing folder.
DepotError walk_error(std::string_view build_path, const platform::FolderWalkError& failure) {
  if (failure.error == std::errc::too_many_symbolic_link_levels) {
    return invalid(build_path, "goes through a link or a junction");
  }
  if (failure.error == std::errc::not_a_directory) return invalid(build_path, "a parent is not a folder");
  return io_error(failure.folder, failure.error);
}

// Creates every missing folder above path. A bare file name has an empty parent and needs nothing.
Status create_parent_dirs(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(io_error(parent, ec));
  return {};
}

bool is_link(const std::filesystem::path& path) { return platform::is_link(path); }

std::filesystem::path join_name(const std::filesystem::path& folder, std::string_view name) { return folder / name; }

std::expected<platform::File, std::error_code> open_for_reading(const std::filesystem::path& path) {
  return platform::File::open_read(path);
}

std::expected<platform::File, std::error_code> create_for_writing(const std::filesystem::path& path) {
  return platform::File::create_write(path);
}

std::error_code remove_file_at(std::filesystem::path path) { return platform::remove_file(path); }

}  // namespace velmarix::content
