/*
 * Implements the quick interface commands; each checks its input and answers compact JSON text or
 * a UiError. track_command forwards only a fixed list of page event names with an object of props.
 * open_external_command screens a link by decoding it scalar by scalar before the shell sees it.
 * app_info_command assembles an ordered record from the config, the Client, the trusted signing
 * keys and the updater. take_pending_link_command consumes the slug that the game-link handlers
 * store.
 */
#include "app/interface_commands.hpp"

#include <array>
#include <utility>

#include "app/library_folder.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "content/manifest.hpp"
#include "install/registry.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

constexpr std::size_t kMaxPropsBytes = 4096;
constexpr std::size_t kMaxExternalLinkBytes = 2048;

// Decodes one UTF-8 sequence at `i` (advancing it); U+FFFD for a bad one.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // The lead byte sets the count of continuation bytes: 0xF0 and up gives 3, 0xE0 gives 2, 0xC0
  // gives 1, and a lone continuation byte gives U+FFFD. The mask keeps the lead's payload bits;
  // for extra 2 it is 0x3f >> 2 = 0x0f.
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
  if (extra < 0) return 0xfffd;
  char32_t v = c & (0x3f >> extra);
  for (int k = 0; k < extra; ++k) {
    // A broken or truncated sequence stops at the first byte that is not 10xxxxxx and leaves `i`
    // there, so the next call decodes that byte afresh.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0xfffd;
    v = (v << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
  }
  return v;
}

// Covers tab through carriage return, space, NEL, no-break space, ogham space mark, U+2000 to
// U+200A, the line and paragraph separators, narrow no-break, medium mathematical and ideographic
// space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Without a configured library folder, the parent of the default folder for a placeholder game is
// shown. The answer is an empty string when there is no default or it has no distinct parent.
std::string library_dir_text(const Settings& settings) {
  if (settings.library_dir) return display_path(*settings.library_dir);
  auto folder = install::default_game_folder("x", "stable");
  if (!folder || !folder->has_parent_path() || folder->parent_path() == *folder) return "";
  return display_path(folder->parent_path());
}

}  // namespace

bool is_page_event(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNames = {"game.viewed", "game.impressed", "search.performed",
                                                             "search.result_clicked", "checkout.started"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Reply track_command(Client& client, const std::string& name, const std::optional<std::string>& game_id,
                    const nlohmann::json& props) {
  // The size limit applies to the compact dump of the props, so {"a":1} counts 7 bytes.
  if (!is_page_event(name)) return std::unexpected(ui::ui_error(ui::kInvalidEvent));
  // An absent game id is allowed; a present one must be a hyphenated UUID.
  if (game_id && !base::is_hyphenated_uuid(*game_id)) return std::unexpected(ui::ui_error(ui::kUnknownGame));
  if (!props.is_object()) return std::unexpected(ui::ui_error(ui::kInvalidEvent));
  if (props.dump().size() > kMaxPropsBytes) return std::unexpected(ui::ui_error(ui::kInvalidEvent));
  client.telemetry->record(name, game_id, std::nullopt, props);
  return kNull;
}

bool acceptable_external_link(std::string_view url) {
  if (url.size() > kMaxExternalLinkBytes) return false;
  // Decoding by scalar catches multi-byte controls and white space such as U+2028 and U+3000,
  // which a byte-by-byte check would miss.
  for (std::size_t i = 0; i < url.size();) {
    char32_t c = next_scalar(url, i);
    if (base::is_control(c) || is_white_space(c)) return false;
  }
  return true;
}

Reply open_external_command(AppHandle& app, const std::string& url) {
  if (!acceptable_external_link(url)) return std::unexpected(ui::ui_error(ui::kLinkRefused));
  // No NotOpened callback is given. A refusal from the shell comes back as an "other" error
  // carrying the shell's own text.
  if (auto opened = app.shell().open_url(url, nullptr); !opened) {
    return std::unexpected(ui::ui_error_with_text("other", opened.error()));
  }
  return kNull;
}

Reply app_info_command(AppHandle& app, Client& client, const updater::ClientUpdater& updater) {
  auto keys = content::trusted_key_entries();
  const std::optional<service::Meta> meta = client.meta.get();
  // code_signing and crash_reports are always listed as simulated; client_update joins them only
  // while the updater reports Disabled.
  nlohmann::ordered_json simulated = {"code_signing", "crash_reports"};
  if (updater.update_snapshot().status.kind == updater::UpdateStatus::Kind::Disabled)
    simulated.push_back("client_update");

  nlohmann::ordered_json out;
  out["version"] = app.config().version;
  out["build_env"] = "production";
  out["forced_locale"] = nullptr;
  out["api_url"] = client.api_url;
  out["web_url"] = client.web_url;
  out["install_id"] = client.install_id;
  // local is true when any trusted key id starts with "local-" or the service meta reports env
  // "local".
  bool local = std::any_of(keys.begin(), keys.end(), [](const auto& k) { return k.first.starts_with("local-"); }) ||
               (meta && meta->env == "local");
  out["local"] = local;
  out["simulated"] = std::move(simulated);
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& k : keys) ids.push_back(k.first);
  out["signing_key_ids"] = std::move(ids);
  // The settings lock is held only while the folder text is built.
  out["library_dir"] = client.settings.with([](const Settings& settings) { return library_dir_text(settings); });
  return out.dump();
}

Reply set_interface_locale_command(Client& client, const std::string& locale) {
  client.telemetry->set_locale(locale);
  return kNull;
}

Reply take_pending_link_command(Client& client) {
  // std::exchange reads and clears the slug under the pending_link lock, so each link reaches the
  // page once: a pending "example-game" answers "\"example-game\"", then null.
  std::optional<std::string> slug = client.pending_link.with(
      [](std::optional<std::string>& pending) { return std::exchange(pending, std::nullopt); });
  return slug ? nlohmann::json(*slug).dump() : std::string(kNull);
}

// The self-update commands answer the snapshot's JSON text (a JSON string
// holding it), which the page reads with its own record.
Reply client_update_state_command(const updater::ClientUpdater& updater) {
  return nlohmann::json(updater::snapshot_to_json(updater.update_snapshot())).dump();
}

}  // namespace velmarix::app
