#pragma once
// The bodies of the quick commands that serve the interface itself: usage
// events from the page, external links, the application information, the
// interface language, the pending game link and the self-update state. All
// run on the event-loop thread and take at most one Client mutex at a time.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/client.hpp"
#include "app/game_commands.hpp"
#include "updater/client_updater.hpp"

namespace velmarix::app {

// The names the page may record.
bool is_page_event(std::string_view name);

Reply track_command(Client& client, const std::string& name, const std::optional<std::string>& game_id,
                    const nlohmann::json& props);
Reply open_external_command(AppHandle& app, const std::string& url);
Reply app_info_command(AppHandle& app, Client& client, const updater::ClientUpdater& updater);
Reply set_interface_locale_command(Client& client, const std::string& locale);
Reply take_pending_link_command(Client& client);
// The snapshot's compact JSON text, itself answered as a JSON string.
Reply client_update_state_command(const updater::ClientUpdater& updater);

// open_external's own check: at most 2048 bytes, no control or white-space
// character.
bool acceptable_external_link(std::string_view url);

}  // namespace velmarix::app
