/*
 * Handlers for the page's game commands. Each checks its arguments, passes the work to the
 * download manager, telemetry store or shell, and answers null on success or with a UiError.
 * Install checks the game's identity and channel itself and needs a signed-in user through
 * signed_in_now, which does not wait on the token cache. The handlers taking a game id and channel
 * run check_game_channel first, except the play and uninstall tasks, which pass them straight to
 * the manager.
 */
#include "app/game_commands.hpp"

#include "base/uuid.hpp"
#include "downloads/install_view.hpp"
#include "downloads/manager.hpp"
#include "downloads/ui_events.hpp"
#include "platform/fs.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

// The empty success becomes kNull, the null answer; an error passes through unchanged.
Reply done(const std::expected<void, ui::UiError>& result) {
  if (!result) return std::unexpected(result.error());
  return kNull;
}

bool is_slug(std::string_view slug) {
  // One to 64 characters from lowercase ASCII letters, digits and '-': "test-game" passes,
  // "Test_Game" does not.
  if (slug.empty() || slug.size() > 64) return false;
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Unicode scalar values of a UTF-8 text (continuation bytes not counted).
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Only bytes of the form 10xxxxxx are skipped: "é" (0xC3 0xA9) counts as one.
  for (unsigned char c : text) n += (c & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

bool is_channel(std::string_view channel) { return channel == "stable" || channel == "beta" || channel == "demo"; }

}  // namespace

Reply install_command(Client& client, GameRef game, const std::string& channel) {
  // Every identity fault gives the same kUnknownGame; a title of 200 two-byte letters (400 bytes)
  // still passes. Sign-in is checked last, so bad arguments are reported as such even when signed
  // out.
  if (!base::is_hyphenated_uuid(game.id) || !is_slug(game.slug) || game.title.empty() ||
      scalar_count(game.title) > 200) {
    return std::unexpected(ui::ui_error(ui::kUnknownGame));
  }
  if (!is_channel(channel)) return std::unexpected(ui::ui_error(ui::kUnknownChannel));
  if (!signed_in_now(client)) return std::unexpected(ui::ui_error(ui::kSignInToInstall));
  return done(client.manager->install(std::move(game), channel));
}

Reply pause_command(Client& client, const std::string& game_id, const std::string& channel) {
  if (auto ok = ui::check_game_channel(game_id, channel); !ok) return std::unexpected(ok.error());
  return done(client.manager->pause(game_id, channel));
}

Reply resume_command(Client& client, const std::string& game_id, const std::string& channel) {
  if (auto ok = ui::check_game_channel(game_id, channel); !ok) return std::unexpected(ok.error());
  return done(client.manager->resume(game_id, channel));
}

Reply cancel_command(Client& client, const std::string& game_id, const std::string& channel) {
  if (auto ok = ui::check_game_channel(game_id, channel); !ok) return std::unexpected(ok.error());
  // Once the arguments pass, the reply is null; no outcome of the cancel reaches it.
  client.manager->cancel(game_id, channel);
  return kNull;
}

Reply queue_job_command(AppHandle& app, Client& client, const std::string& game_id, const std::string& channel,
                        downloads::JobKind kind) {
  if (auto ok = ui::check_game_channel(game_id, channel); !ok) return std::unexpected(ok.error());
  // A game with a job already running is refused here, before anything is queued.
  if (auto idle = client.manager->check_idle(game_id, channel); !idle) {
    // The page sees the refusal twice: as the call's answer and as a notice.
    app.shell().emit(downloads::kNoticeEvent, downloads::notice_payload("error", idle.error(), game_id));
    return std::unexpected(idle.error());
  }
  return done(client.manager->enqueue(downloads::job_key(game_id, channel), kind));
}

Reply open_folder_command(AppHandle& app, Client& client, const std::string& game_id, const std::string& channel) {
  if (auto ok = ui::check_game_channel(game_id, channel); !ok) return std::unexpected(ok.error());
  auto folder = client.manager->folder(game_id, channel);
  if (!folder) return std::unexpected(folder.error());
  // A link is followed to its target: a folder reached through one opens.
  std::error_code ec;
  // The error-code form turns a failed check, such as a vanished folder, into kFolderMissing
  // instead of an exception.
  if (!std::filesystem::is_directory(*folder, ec)) return std::unexpected(ui::ui_error(ui::kFolderMissing));
  if (auto opened = app.shell().open_folder(*folder); !opened) {
    return std::unexpected(ui::ui_error_with_text("other", opened.error()));
  }
  return kNull;
}

Reply installs_command(Client& client) { return base::json::write(client.manager->installs()); }

Reply local_playtime_command(Client& client) {
  nlohmann::json out = nlohmann::json::object();
  // The map starts as an object, so no playtime at all gives "{}" rather than null.
  for (const auto& [game, seconds] : client.telemetry->local_playtime()) out[game] = seconds;
  return out.dump();
}

Reply play_task(Client& client, const std::string& game_id, const std::string& channel) {
  // The manager hands its own reference to the game's session monitor, which
  // outlives this command.
  return done(downloads::Manager::play(client.manager, game_id, channel));
}

Reply uninstall_task(Client& client, const std::string& game_id, const std::string& channel) {
  // The uninstall's success value is dropped; only its error reaches the page.
  auto left = client.manager->uninstall(game_id, channel);
  if (!left) return std::unexpected(left.error());
  return kNull;
}

Reply check_updates_task(Client& client) {
  // Nothing of the refresh is reported; the reply is always null.
  client.manager->refresh();
  return kNull;
}

}  // namespace velmarix::app
