#pragma once
// Game links: "{scheme}://game/{slug}" with an optional "?claim={code}", as
// the store's web pages hand them to the client. Whatever road a link takes
// (a start argument, the shell's new-URL event, a second start of the
// program), an accepted link remembers its slug for the interface, tells the
// page through the "deep-link" event, brings the main window forward, and
// records a claim code the first time this run sees it.
//
// parse_game_link is pure. The handlers may run on any thread; they take the
// Client's `claims_mutex` and then, after releasing it, `pending_link_mutex`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"

namespace velmarix::app {

struct GameLink {
  std::string slug;
  std::optional<std::string> claim;
  bool operator==(const GameLink&) const = default;
};

inline constexpr std::size_t kMaxLinkBytes = 512;

std::optional<GameLink> parse_game_link(std::string_view scheme, std::string_view url);

// Never fails; a refused link or a missing Client changes nothing.
void handle_deep_link(AppHandle& app, std::string_view url);

// The listener of the shell's new-URL event: the payload is the JSON text of
// a list of URLs; one that does not read is ignored whole.
void on_new_url(AppHandle& app, std::string_view payload);

// A further start of the program handed over its command line: a link that
// is the one argument after the program goes to handle_deep_link, and the
// main window comes forward in every case. The working folder is not used.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, std::string_view cwd);

}  // namespace velmarix::app
