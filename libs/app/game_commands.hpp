#pragma once
// The bodies of the game commands. The quick ones (install to local_playtime)
// run on the event-loop thread: they only check their input and call the
// download manager or the telemetry store, which lock their own state; no
// Client mutex is taken. play, uninstall and check_updates run on the
// blocking pool.

#include <expected>
#include <string>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/client.hpp"
#include "downloads/job.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::app {

// A command's success as compact JSON text, or its own failure.
using Reply = std::expected<std::string, ui::UiError>;

// The success of a command that answers nothing.
inline constexpr const char* kNull = "null";

Reply install_command(Client& client, GameRef game, const std::string& channel);
Reply pause_command(Client& client, const std::string& game_id, const std::string& channel);
Reply resume_command(Client& client, const std::string& game_id, const std::string& channel);
Reply cancel_command(Client& client, const std::string& game_id, const std::string& channel);
// update, repair and verify.
Reply queue_job_command(AppHandle& app, Client& client, const std::string& game_id, const std::string& channel,
                        downloads::JobKind kind);
Reply open_folder_command(AppHandle& app, Client& client, const std::string& game_id, const std::string& channel);
Reply installs_command(Client& client);
Reply local_playtime_command(Client& client);

Reply play_task(Client& client, const std::string& game_id, const std::string& channel);
Reply uninstall_task(Client& client, const std::string& game_id, const std::string& channel);
Reply check_updates_task(Client& client);

}  // namespace velmarix::app
