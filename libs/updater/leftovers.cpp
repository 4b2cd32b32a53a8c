#include "updater/leftovers.hpp"

#include <string>
#include <system_error>

#include "base/unicode.hpp"
#include "platform/fs.hpp"

namespace velmarix::updater {

void remove_updater_leftovers(const std::filesystem::path& folder, std::string_view package_name) {
  const std::string prefix = std::string(package_name) + "-";
  constexpr std::string_view kMarker = "-updater-";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = base::to_valid_utf8(it->path().filename().native());
    if (name.size() < prefix.size() || !name.starts_with(prefix)) continue;
    // The prefix's closing "-" may be the first character of the marker.
    if (name.find(kMarker, prefix.size() - 1) == std::string::npos) continue;
    auto kind = platform::entry_kind(it->path());
    if (!kind || *kind != platform::EntryKind::Folder) continue;
    // A folder the updater did not make may hold anyone's files.
    auto made = platform::entry_kind(it->path() / kWorkMarker);
    if (!made || *made != platform::EntryKind::File) continue;
    (void)platform::remove_tree(it->path());
  }
}

}  // namespace velmarix::updater
