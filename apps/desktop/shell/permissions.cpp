/*
 * Builds three things: the catalogue of modules and their commands, the single grant for the main
 * window, and a table that resolves that grant into allowed and denied call names. It then judges
 * each call against them. All three are function-local statics, built on first use and read-only
 * afterwards. check_call tests denials before allowances, then uses the catalogue to tell a known
 * but ungranted command from an unknown one.
 */
#include "shell/permissions.hpp"

#include <algorithm>

// The permission tables keep their hand layout, each module's names filling
// its lines; clang-format 16 would put every name on a line of its own.
// clang-format off

namespace velmarix::desktop {
namespace {

using List = std::vector<std::string>;

// Every command of the module is also in its default set.
ModuleCommands all_default(std::string module, List commands) {
  List defaults = commands;
  return {std::move(module), std::move(commands), std::move(defaults)};
}

// The module's commands: those of its default set first, then the rest.
ModuleCommands with_default(std::string module, List defaults, const List& others) {
  // Defaults come first in the command list, then the others; the default list is kept on its own
  // for the module's :default permission.
  List commands = defaults;
  commands.insert(commands.end(), others.begin(), others.end());
  return {std::move(module), std::move(commands), std::move(defaults)};
}

PermissionCatalogue build_catalogue() {
  PermissionCatalogue c;
  c.modules.push_back(all_default(
      "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}));
  c.modules.push_back(all_default("event", {"listen", "unlisten", "emit", "emit_to"}));
  c.modules.push_back(with_default(
      "window",
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
       "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position", "theme",
       "activity_name", "scene_identifier", "internal_toggle_maximize"},
      {"create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
       "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
       "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
       "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position",
       "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar",
       "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events",
       "start_dragging", "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_overlay_icon",
       "set_badge_label", "set_icon", "set_visible_on_all_workspaces", "set_title_bar_style", "set_theme",
       "toggle_maximize", "set_background_color", "set_enabled", "set_prevent_overflow"}));
  c.modules.push_back(with_default(
      "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
      {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
       "set_webview_focus", "webview_hide", "webview_show", "set_webview_zoom", "set_webview_background_color",
       "clear_all_browsing_data", "reparent", "print", "set_webview_auto_resize"}));
  c.modules.push_back(with_default(
      "app",
      {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
       "supports_multiple_windows"},
      {"app_show", "app_hide", "fetch_data_store_identifiers", "remove_data_store", "default_window_icon",
       "set_app_theme", "set_dock_visibility", "request_exit"}));
  c.modules.push_back(all_default("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  c.modules.push_back(all_default("resources", {"close"}));
  c.modules.push_back(all_default(
      "menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
               "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
               "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
               "set_icon"}));
  c.modules.push_back(all_default(
      "tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_with_as_template", "set_icon_as_template",
               "set_menu", "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
               "set_show_menu_on_left_click"}));
  // Runs before the plugin modules are pushed, so core:default covers only the nine modules above
  // and never deep-link, dialog or updater.
  for (const auto& m : c.modules) c.core_defaults.push_back(m.module + ":default");
  // The plugins: their defaults exist in the catalogue but no grant names them.
  c.modules.push_back(with_default("deep-link", {"get_current"}, {"register", "unregister", "is_registered"}));
  ModuleCommands dialog = with_default("dialog", {"message", "save", "open"}, {"ask", "confirm"});
  // A permission naming ask or confirm yields the call name of message, so dialog:allow-confirm
  // admits plugin:dialog|message.
  dialog.stands_for = {{"ask", "message"}, {"confirm", "message"}};
  c.modules.push_back(std::move(dialog));
  c.modules.push_back(with_default("updater", {"check", "download", "install", "download_and_install"}, {}));
  return c;
}

std::string call_name(std::string_view module, std::string_view command) {
  // For window and close this gives plugin:window|close, the form in which check_call receives
  // commands.
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

// The (module, command) pairs a permission id stands for, and whether it denies.
void expand(const PermissionCatalogue& c, std::string_view id, bool& deny, std::vector<std::string>& calls) {
  // core:default expands each core module's default through this same function, which never sets
  // deny.
  if (id == "core:default") {
    for (const auto& sub : c.core_defaults) expand(c, sub, deny, calls);
    return;
  }
  auto colon = id.find(':');
  // An id with no colon, or one naming an unknown module, expands to nothing and so grants
  // nothing.
  if (colon == std::string_view::npos) return;
  std::string_view module = id.substr(0, colon);
  std::string_view rest = id.substr(colon + 1);
  const ModuleCommands* m = c.find(module);
  if (m == nullptr) return;
  if (rest == "default") {
    for (const auto& cmd : m->defaults) calls.push_back(call_name(module, cmd));
    return;
  }
  // The command must be in the module's full command list, not only its defaults; an unknown one
  // adds nothing. For example, window:allow-close adds plugin:window|close with deny false, and
  // window:deny-close adds the same name with deny true.
  for (std::string_view prefix : {"allow-", "deny-"}) {
    if (!rest.starts_with(prefix)) continue;
    std::string_view cmd = rest.substr(prefix.size());
    if (std::find(m->commands.begin(), m->commands.end(), cmd) == m->commands.end()) return;
    deny = prefix == "deny-";
    auto alias = m->stands_for.find(cmd);
    calls.push_back(call_name(module, alias == m->stands_for.end() ? cmd : std::string_view(alias->second)));
  }
}

bool names_window(const Grant& grant, std::string_view label) {
  return std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end();
}

}  // namespace

// Linear search by exact module name; nullptr when no module matches.
const ModuleCommands* PermissionCatalogue::find(std::string_view module) const {
  for (const auto& m : modules) {
    if (m.module == module) return &m;
  }
  return nullptr;
}

const PermissionCatalogue& permission_catalogue() {
  // C++ runs this initialiser once, even when several threads reach it together.
  static const PermissionCatalogue catalogue = build_catalogue();
  return catalogue;
}

const Grant& main_grant() {
  // Lists the same nine defaults that core:default stands for, granted to the window labelled main
  // and only to local callers.
  static const Grant grant{
      .identifier = "default",
      .windows = {"main"},
      .webviews = {},
      .local_only = true,
      .permissions = {"path:default", "event:default", "window:default", "webview:default", "app:default",
                      "image:default", "resources:default", "menu:default", "tray:default"},
  };
  return grant;
}

PermissionTable resolve_permissions(const PermissionCatalogue& catalogue, const std::vector<const Grant*>& grants) {
  PermissionTable table;
  for (const Grant* grant : grants) {
    for (const auto& id : grant->permissions) {
      bool deny = false;
      std::vector<std::string> calls;
      expand(catalogue, id, deny, calls);
      // A permission id either allows or denies every name it expands to.
      auto& target = deny ? table.denied : table.allowed;
      for (auto& call : calls) {
        auto& list = target[call];
        // A grant is listed once per call name, even when several of its permissions expand to
        // that name.
        if (std::find(list.begin(), list.end(), grant) == list.end()) list.push_back(grant);
      }
    }
  }
  return table;
}

const PermissionTable& permission_table() {
  // main_grant's static is built during this initialiser, so it is destroyed after the table and
  // the table's grant pointers stay valid.
  static const PermissionTable table = resolve_permissions(permission_catalogue(), {&main_grant()});
  return table;
}

CallVerdict check_call(const PermissionTable& table, const PermissionCatalogue& catalogue, std::string_view command,
                       const Caller& caller, bool is_application_command) {
  // Application commands bypass the grants unless the table asks for them to be tested.
  if (is_application_command && !table.test_application_commands) return CallVerdict::Application;
  // A grant admits the caller when it names the caller's window and either the caller is local or
  // the grant is not local-only; so the main grant admits only local calls from main.
  auto admits = [&](const Grant* g) { return names_window(*g, caller.window_label) && (caller.local || !g->local_only); };
  // A denial that admits the caller wins over any allowance, which is why denials are checked
  // first.
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(), admits)) return CallVerdict::NotAllowed;
  }
  if (auto allowed = table.allowed.find(command); allowed != table.allowed.end()) {
    if (std::any_of(allowed->second.begin(), allowed->second.end(), admits)) return CallVerdict::Allowed;
  }
  // Not granted, but a command the catalogue knows, such as plugin:window|close, is reported as
  // not allowed; the offset 7 skips "plugin:".
  if (command.starts_with("plugin:")) {
    std::string_view rest = command.substr(7);
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      if (const ModuleCommands* m = catalogue.find(rest.substr(0, bar))) {
        std::string_view cmd = rest.substr(bar + 1);
        if (std::find(m->commands.begin(), m->commands.end(), cmd) != m->commands.end()) {
          return CallVerdict::NotAllowed;
        }
      }
    }
  }
  // Reached by an application command only when the table tests them.
  if (is_application_command) return CallVerdict::NotAllowed;
  return CallVerdict::NotFound;
}

std::string refusal_text(CallVerdict verdict, std::string_view command) {
  // Every verdict other than NotAllowed, including Application and Allowed, is rendered as not
  // found.
  if (verdict == CallVerdict::NotAllowed) return "Command " + std::string(command) + " not allowed by ACL";
  return "Command " + std::string(command) + " not found";
}

}  // namespace velmarix::desktop
// clang-format on
