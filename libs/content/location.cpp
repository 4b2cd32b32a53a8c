/*
 * Decides from the path text alone whether a folder may receive installs, using one rule for
 * Windows and one for Linux, with check_install_location choosing between them at compile time.
 * The Windows rule measures the absolute prefix with windows_root_length and splits the rest with
 * components to refuse `..` and bare roots. It then lower-cases the folder and each protected
 * environment value into a comparison form and refuses the folder when it equals one of them or
 * lies below it. The Linux rule rebuilds a normalized path while scanning and compares it with a
 * fixed list. Both rules check in the same order (absolute, parent, root, system), and the first
 * failure gives the reason.
 */
#include "content/location.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include "base/unicode.hpp"

namespace velmarix::content {
namespace {

constexpr std::string_view kNotAbsolute = "the folder must be an absolute path";
constexpr std::string_view kParent = "the path contains `..`";
constexpr std::string_view kRoot = "the root of a drive is not allowed";
constexpr std::string_view kSystem = "system and Program Files folders are not allowed";

// The refusal keeps the folder text as given, not the normalized form.
DepotError refused(std::string_view folder, std::string_view reason) {
  return DepotError::RefusedLocation{std::filesystem::path(std::string(folder)), std::string(reason)};
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows prefix and root at the start of the path, or 0 when
// the path is not absolute.
std::size_t windows_root_length(std::string_view p) {
  // "C:\" or "C:/" gives 3. "C:games" is drive-relative and falls through to 0.
  if (p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && is_sep(p[2])) return 3;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    const auto skip_name = [&](std::size_t i) {
      while (i < p.size() && !is_sep(p[i])) ++i;
      return i;
    };
    // This consumes at most one separator.
    const auto skip_sep = [&](std::size_t i) { return i < p.size() && is_sep(p[i]) ? i + 1 : i; };
    // \\?\ (verbatim): a disk (\\?\C:), a share (\\?\UNC\server\share) or a
    // volume name; \\.\ (device): a device name. Either is absolute as it stands.
    if (p.size() >= 4 && p[2] == '?' && is_sep(p[3])) {
      std::string_view rest = p.substr(4);
      // For "\\?\C:\Games", index 6 is the separator after the colon, so the root length is 7.
      if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') return skip_sep(6);
      if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && is_sep(rest[3]))
        return skip_sep(skip_name(skip_sep(skip_name(8))));
      return skip_sep(skip_name(4));
    }
    if (p.size() >= 4 && p[2] == '.' && is_sep(p[3])) return skip_sep(skip_name(4));
    // \\server\share: a network share.
    if (p.size() == 2 || is_sep(p[2])) return 0;
    // For "\\server\share\games", the root ends after "share\" at index 15, which leaves "games".
    return skip_sep(skip_name(skip_sep(skip_name(2))));
  }
  return 0;
}

// The loop runs while start <= size so that the last piece is captured. Empty pieces from repeated
// separators are dropped.
std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    if (end > start) out.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string comparison_form(std::string_view text) {
  std::string out = base::to_lower(base::to_valid_utf8(text));
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The boundary check keeps "c:\program filesx" from matching "c:\program files".
bool equals_or_below(std::string_view path, std::string_view folder, char sep) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == sep;
}

}  // namespace

Status check_windows_install_location(std::string_view folder, const platform::EnvironmentLookup& env) {
  const std::size_t root = windows_root_length(folder);
  if (root == 0) return std::unexpected(refused(folder, kNotAbsolute));
  bool has_name = false;
  for (auto c : components(folder.substr(root))) {
    if (c == "..") return std::unexpected(refused(folder, kParent));
    // "." is not counted as a name, so "C:\." is treated as a bare root.
    if (c != ".") has_name = true;
  }
  if (!has_name) return std::unexpected(refused(folder, kRoot));

  const std::string path = comparison_form(folder);
  static constexpr std::array<std::string_view, 6> kVariables = {"SystemRoot",        "windir",       "ProgramFiles",
                                                                 "ProgramFiles(x86)", "ProgramW6432", "ProgramData"};
  for (auto name : kVariables) {
    // An empty lookup reads no variable, so no folder is protected.
    auto value = env ? env(name) : std::nullopt;
    // Unset, empty and invalid UTF-8 values protect nothing.
    if (!value || value->empty() || !base::is_valid_utf8(*value)) continue;
    std::string protected_folder = comparison_form(*value);
    while (!protected_folder.empty() && protected_folder.back() == '\\') protected_folder.pop_back();
    if (equals_or_below(path, protected_folder, '\\')) return std::unexpected(refused(folder, kSystem));
  }
  return {};
}

Status check_linux_install_location(std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return std::unexpected(refused(folder, kNotAbsolute));
  std::string normal;
  std::size_t start = 1;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string_view c = folder.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") return std::unexpected(refused(folder, kParent));
    normal += '/';
    normal += c;
  }
  if (normal.empty()) return std::unexpected(refused(folder, kRoot));
  static constexpr std::array<std::string_view, 16> kSystemFolders = {"/bin", "/boot",  "/dev",   "/etc",
                                                                      "/lib", "/lib32", "/lib64", "/libx32",
                                                                      "/opt", "/proc",  "/run",   "/sbin",
                                                                      "/srv", "/sys",   "/usr",   "/var"};
  for (auto system : kSystemFolders) {
    if (equals_or_below(normal, system, '/')) return std::unexpected(refused(folder, kSystem));
  }
  return {};
}

Status check_install_location(const std::filesystem::path& folder) {
#ifdef _WIN32
  return check_windows_install_location(folder.string(), platform::process_environment());
#else
  // On Linux the native bytes are checked without any conversion.
  return check_linux_install_location(folder.native());
#endif
}

}  // namespace velmarix::content
