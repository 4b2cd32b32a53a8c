#pragma once
// MainWindow: the window "main": a GTK window holding one WebKit web view
// that shows the embedded web interface under the "velmarix-app" scheme.
// It serves the assets from memory with their policy header, injects the
// bridge (page script plus isolated relay) into the main frame of that
// origin, answers bridge messages only while the main frame shows that
// origin, keeps the view on it (navigation, new windows, dropped files) and
// paints #16110D from the first frame until the page does.
//
// Thread-safety: created, used and destroyed on the GTK event-loop thread
// only; GtkShell marshals calls from other threads.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/app_handle.hpp"
#include "shell/configuration.hpp"
#include "shell/page_bridge.hpp"

namespace velmarix::desktop {

struct WindowOptions {
  std::filesystem::path data_dir;   // the web view's storage (local storage of the page)
  std::filesystem::path cache_dir;  // the web view's caches
  bool hardware_acceleration = true;
  // Called once when the page's document has finished loading.
  std::function<void()> on_loaded;
};

class MainWindow {
 public:
  MainWindow(const EmbeddedContext& context, app::AppHandle& app, WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show();
  void emit(std::string_view event, const nlohmann::json& payload);
  void restore_and_focus();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  PageBridge& bridge() { return bridge_; }

  // Scheme hosts besides the embedded origin that answer a fixed document
  // (the self-test's cross-origin frame). Empty in normal use.
  void serve_extra_host(std::string host, std::string html, std::string extra_frame_source);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);

  void deliver(long long handler, const nlohmann::json& message);

  const EmbeddedContext& context_;
  app::AppHandle& app_;
  WindowOptions options_;
  PageBridge bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Lets late answers of slow commands find out the window is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Whether the heap has been trimmed after the first document loaded.
  bool trimmed_ = false;
  std::string extra_host_, extra_html_;
  ContentPolicy policy_;
};

}  // namespace velmarix::desktop
