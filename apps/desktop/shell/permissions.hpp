#pragma once
// The permissions of the command bridge. Two kinds of call cross the bridge:
// the application's own commands (app::command_names), and the commands of
// the shell's modules and plugins, named "plugin:<module>|<command>". Only
// the second kind is tested, against a table resolved from the permission
// catalogue and the client's one grant: the default set of each of the nine
// built-in modules (path, event, window, webview, app, image, resources,
// menu, tray) for the window "main" and local content; nothing of the three
// plugins (deep-link, dialog, updater), whose work the back end does itself.
//
// The catalogue and the table are immutable once built; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::desktop {

struct ModuleCommands {
  std::string module;
  // Every command the module has, and which of them its default set allows.
  std::vector<std::string> commands;
  std::vector<std::string> defaults;
  // Permissions named after one command that allow or deny another: the
  // dialog plugin's "ask" and "confirm" are its message command.
  std::map<std::string, std::string, std::less<>> stands_for;
};

// The catalogue the table is resolved from: the thirteen modules (the nine
// built-in ones, their umbrella set "core" and the three plugins). For each
// command there is "<module>:allow-<command>" and "<module>:deny-<command>";
// "<module>:default" is the module's default set; "core:default" is the nine
// module defaults.
struct PermissionCatalogue {
  std::vector<ModuleCommands> modules;
  std::vector<std::string> core_defaults;  // the permission ids "core:default" stands for
  const ModuleCommands* find(std::string_view module) const;
};

struct Grant {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns, without wildcards here
  std::vector<std::string> webviews;  // none
  bool local_only = true;
  std::vector<std::string> permissions;
};

// "plugin:<module>|<command>" -> the grants that allow (or deny) it.
struct PermissionTable {
  std::map<std::string, std::vector<const Grant*>, std::less<>> allowed;
  std::map<std::string, std::vector<const Grant*>, std::less<>> denied;
  bool test_application_commands = false;
};

const PermissionCatalogue& permission_catalogue();
// The client's one grant.
const Grant& main_grant();
// The table resolved from the catalogue and `grants`.
PermissionTable resolve_permissions(const PermissionCatalogue& catalogue, const std::vector<const Grant*>& grants);
// The table of this client (resolved once).
const PermissionTable& permission_table();

enum class CallVerdict {
  Application,  // an application command: never tested
  Allowed,      // a module command the table allows for this caller
  NotAllowed,   // a module command the caller may not use
  NotFound,     // no command of that name
};

struct Caller {
  std::string_view window_label;
  bool local = false;  // from the documents the client serves itself
};

// The check the bridge applies to every call, in order: an application
// command passes; a module command passes when the table holds it, is not
// denied, and one of its grants names the caller's window and admits its
// content; a module command the catalogue knows is otherwise not allowed;
// anything else is not found.
CallVerdict check_call(const PermissionTable& table, const PermissionCatalogue& catalogue, std::string_view command,
                       const Caller& caller, bool is_application_command);

// The refusal the page receives: "Command {} not allowed by ACL" or
// "Command {} not found".
std::string refusal_text(CallVerdict verdict, std::string_view command);

}  // namespace velmarix::desktop
