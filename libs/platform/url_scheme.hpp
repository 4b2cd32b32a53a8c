#pragma once
// Registering the client as the desktop's handler of its URL scheme: a
// desktop entry in the user's applications folder that names the scheme's
// MIME type (x-scheme-handler/<scheme>), made the default handler through
// xdg-mime. Links of the scheme in the browser then start the client with
// the link as its argument. Safe from any thread; it writes only the user's
// own files.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velmarix::platform {

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::filesystem::path applications_folder();

// The desktop entry for `executable`: Exec names it (quoted as the desktop
// entry rules ask) with the link placeholder, MimeType the scheme's type.
std::string desktop_entry(std::string_view product, const std::filesystem::path& executable, std::string_view scheme);

// Writes `entry` as `folder`/`file_name` (through a temporary sibling) and,
// when `make_default`, asks xdg-mime to make it the scheme's handler.
std::error_code register_url_scheme(const std::filesystem::path& folder, std::string_view file_name,
                                    std::string_view entry, std::string_view scheme, bool make_default);

}  // namespace velmarix::platform
