#include "publish/picked_folder.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "content/error.hpp"
#include "base/unicode.hpp"
#include "platform/dir_walk.hpp"
#include "publish/failures.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using Kind = platform::WalkEntry::Kind;

std::string slash_text(const fs::path& relative) {
  std::string text = base::to_valid_utf8(relative.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct ListedExe {
  std::size_t depth;
  std::string path;
};

std::string display_name(const fs::path& folder, const std::string& display_path) {
  fs::path named = folder;
  // A trailing separator leaves an empty last component; the folder's name is
  // the one before it.
  if (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  if (!named.has_filename() || named.filename() == "." || named.filename() == "..") return display_path;
  return base::to_valid_utf8(named.filename().native());
}

}  // namespace

std::expected<PickedFolder, ui::UiError> scan_picked_folder(const fs::path& folder, std::string token) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(ui::ui_error(kFolderMissing));

  PickedFolder out;
  std::vector<ListedExe> exes;
  std::optional<ui::UiError> refused;
  auto walked = platform::walk_tree(
      folder,
      [&](const platform::WalkEntry& entry) {
    const fs::path relative = entry.path.lexically_relative(folder);
    if (entry.kind == Kind::Link) {
      refused = folder_has_link(slash_text(relative));
      return false;
    }
    // What the build scan would refuse later is refused here with the
    // same words, before the publisher fills in the form.
    if (entry.kind == Kind::Special) {
      refused =
          push_error_to_ui(content::DepotError::InvalidPath{base::to_valid_utf8(relative.native()),
                                                            "only regular files and folders are allowed in a build"});
      return false;
    }
    if (entry.kind == Kind::Folder) return true;
    out.files += 1;
    out.bytes += entry.size;
    const std::size_t depth = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    // A program of a build for this platform is a file someone may run
    // (an execute bit), whatever its name.
    if (depth <= kMaxExeDepth && entry.executable && base::is_valid_utf8(relative.native())) {
      exes.push_back({depth, slash_text(relative)});
    }
    return true;
      },
      /*skip_unreadable=*/true);
  if (refused) return std::unexpected(std::move(*refused));
  if (!walked) return std::unexpected(ui::ui_error(kFolderMissing));

  std::sort(exes.begin(), exes.end(), [](const ListedExe& a, const ListedExe& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.path < b.path;
  });
  if (exes.size() > kMaxListedExes) {
    out.exes_truncated = true;
    exes.resize(kMaxListedExes);
  }
  for (auto& e : exes) out.exes.push_back(std::move(e.path));
  out.token = std::move(token);
  out.path = base::to_valid_utf8(folder.native());
  out.name = display_name(folder, out.path);
  return out;
}

}  // namespace velmarix::publish
