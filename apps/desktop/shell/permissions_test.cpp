#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace velmarix::desktop {
namespace {

TEST(PermissionsTest, the_grant_resolves_to_the_nine_module_defaults) {
  const PermissionTable& table = permission_table();
  EXPECT_EQ(table.allowed.size(), 92u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.test_application_commands);
  std::map<std::string, int> per_module;
  for (const auto& [call, grants] : table.allowed) {
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0], &main_grant());
    per_module[call.substr(7, call.find('|') - 7)]++;
  }
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  std::map<std::string, std::size_t> sizes;
  for (const auto& m : permission_catalogue().modules) sizes[m.module] = m.commands.size();
  EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"app", 16},
                                                       {"deep-link", 4},
                                                       {"dialog", 5},
                                                       {"event", 4},
                                                       {"image", 5},
                                                       {"menu", 22},
                                                       {"path", 8},
                                                       {"resources", 1},
                                                       {"tray", 12},
                                                       {"updater", 4},
                                                       {"webview", 18},
                                                       {"window", 79}}));
}

TEST(PermissionsTest, calls_are_checked_in_order) {
  struct Case {
    const char* command;
    const char* label;
    bool local;
    bool application;
    CallVerdict verdict;
  };
  const Case cases[] = {
      {"plugin:event|listen", "main", true, false, CallVerdict::Allowed},
      {"plugin:event|unlisten", "main", true, false, CallVerdict::Allowed},
      {"plugin:window|inner_size", "main", true, false, CallVerdict::Allowed},
      // Changing the window, dialogs, updates and the current link are never granted.
      {"plugin:window|close", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:window|set_size", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:window|set_title", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:webview|set_webview_zoom", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:dialog|open", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:dialog|ask", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:dialog|confirm", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:updater|check", "main", true, false, CallVerdict::NotAllowed},
      {"plugin:deep-link|get_current", "main", true, false, CallVerdict::NotAllowed},
      // Another window, or remote content, gets no module command...
      {"plugin:event|listen", "other", true, false, CallVerdict::NotAllowed},
      {"plugin:event|listen", "main", false, false, CallVerdict::NotAllowed},
      // ...while application commands are never tested here.
      {"installs", "other", false, true, CallVerdict::Application},
      {"plugin:event|nope", "main", true, false, CallVerdict::NotFound},
      {"plugin:nope|listen", "main", true, false, CallVerdict::NotFound},
      {"no_such_command", "main", true, false, CallVerdict::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_call(permission_table(), permission_catalogue(), c.command, Caller{c.label, c.local},
                         c.application),
              c.verdict);
  }
  EXPECT_EQ(refusal_text(CallVerdict::NotAllowed, "plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(refusal_text(CallVerdict::NotFound, "x"), "Command x not found");
}

TEST(PermissionsTest, the_ask_and_confirm_permissions_stand_for_the_message_command) {
  for (const char* id : {"dialog:allow-ask", "dialog:allow-confirm"}) {
    SCOPED_TRACE(id);
    Grant grant{"dialogs", {"main"}, {}, true, {id}};
    PermissionTable table = resolve_permissions(permission_catalogue(), {&grant});
    EXPECT_EQ(check_call(table, permission_catalogue(), "plugin:dialog|message", Caller{"main", true}, false),
              CallVerdict::Allowed);
    EXPECT_EQ(table.allowed.size(), 1u);
  }
}

TEST(PermissionsTest, a_deny_outweighs_an_allow) {
  Grant both{"both", {"main"}, {}, true, {"core:default", "window:deny-title"}};
  PermissionTable table = resolve_permissions(permission_catalogue(), {&both});
  EXPECT_EQ(table.allowed.size(), 92u);
  EXPECT_EQ(check_call(table, permission_catalogue(), "plugin:window|title", Caller{"main", true}, false),
            CallVerdict::NotAllowed);
  EXPECT_EQ(check_call(table, permission_catalogue(), "plugin:window|theme", Caller{"main", true}, false),
            CallVerdict::Allowed);
}

}  // namespace
}  // namespace velmarix::desktop
