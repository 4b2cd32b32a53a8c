#include "gtk/main_window.hpp"

#include <cstdio>
#include <optional>

#include <libsoup/soup.h>

#include "app/shell.hpp"
#include "gtk/main_thread.hpp"
#include "platform/browser.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/navigation.hpp"

namespace velmarix::desktop {
namespace {

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

void finish_with_bytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t> body, const std::string& type,
                       const std::optional<std::string>& policy) {
  gsize size = body.size();
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also as a header: fetch() in the page reads only the header list.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string as_text(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The page's process measures its private memory (its heaps, not the
// libraries) every 5 s. Above 24 MB it drops its caches, hands the
// allocators' free pages back and asks for a garbage collection; that is all
// an idle page needs: it passes the mark while it starts (30-34 MB, settling
// at about 28 MB) and idles below it after one or two such passes (about
// 22 MB). The hard release (compiled code, decoded images, every cache)
// waits until 120 MB, so a page in use, always above 24 MB, pays only the
// light pass. WebKit's own marks (a third and a half of 3 GB, every 30 s) are
// never reached by this page.
WebKitMemoryPressureSettings* page_memory_limits() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 240);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.1);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);  // seconds
  return settings;
}

// After the first document has loaded and the page's start-up calls have
// been answered, the buffers they used lie free in the middle of the heap.
constexpr guint kTrimAfterLoadMs = 3000;

}  // namespace

MainWindow::MainWindow(const EmbeddedContext& context, app::AppHandle& app, WindowOptions options)
    : context_(context),
      app_(app),
      options_(std::move(options)),
      bridge_(
          app, [this](long long handler, const nlohmann::json& message) { deliver(handler, message); },
          context.window.label),
      policy_(context.policy) {
  const WindowSettings& ws = context_.window;
  GdkRGBA background = to_gdk(ws.background);
  // Without acceleration the page arrives as plain pixels, yet making the
  // view checks for the GPU buffer renderer, which starts EGL and loads the
  // whole GL driver (a tenth of a second with a software one) before the
  // page's process is even started. The check reads this setting while the
  // view is made.
  std::optional<platform::ChildEnvironment> without_gpu_buffers;
  if (!options_.hardware_acceleration) without_gpu_buffers.emplace("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // This process runs no script: its JavaScriptCore only turns the bridge's
  // messages into values and back, which the interpreter does as well
  // without the compilers' start-up (about 1 MiB). Set before WebKit starts it.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);

  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
                                      options_.cache_dir.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = page_memory_limits();
  auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // The scheme is registered as nothing special: as "local" it would make
  // the page's cross-origin module script and stylesheet fail to load.
  webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), on_scheme_request, this,
                                         nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string world(kBridgeWorld);
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeHandler).c_str(),
                                                                         world.c_str());
  std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string page_script(page_bridge_script());
  std::string relay(relay_script());
  WebKitUserScript* page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserScript* relay_user =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay_user);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(relay_user);
  webkit_user_script_unref(page);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!options_.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The load starts WebKit's web process, which takes longer than anything
  // else here: the window is built while it starts.
  {
    // The page's scripts get JavaScriptCore's first compiler only. Typing in
    // Browse in the real window (bench_desktop_typing) painted each key
    // sooner this way than with every compiler (median 20-32 ms against
    // 31-63 ms over five loaded runs; the optimising compilers' threads and
    // code installs compete with the page), and the interpreter alone fell
    // far behind; the idle page is also about 5 MiB smaller. Only the web
    // view's processes, started by this load, see the setting. One given in
    // the client's environment wins, so the others can be measured.
    std::optional<platform::ChildEnvironment> baseline_only;
    if (!platform::environment_variable("JSC_useDFGJIT")) baseline_only.emplace("JSC_useDFGJIT", "0");
    webkit_web_view_load_uri(view_, std::string(kStartAddress).c_str());
  }

  // The page is dark, and the engine draws some of its parts as widgets of
  // the toolkit (a select's list of options), which follow the theme and not
  // the page's styles: the theme's dark variant keeps them from showing as a
  // light menu on the dark page.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(ws.width), static_cast<int>(ws.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(ws.min_width);
  hints.min_height = static_cast<int>(ws.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), ws.resizable);

  // Three layers keep the window #16110D until the page paints: the GTK
  // theme's window colour (else grey), the X window's own background (else
  // black for the first frame), and the web view's (else white).
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", ws.background.red, ws.background.green,
                ws.background.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

MainWindow::~MainWindow() {
  *alive_ = false;
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void MainWindow::show() { gtk_widget_show_all(window_); }

void MainWindow::restore_and_focus() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::serve_extra_host(std::string host, std::string html, std::string extra_frame_source) {
  extra_host_ = std::move(host);
  extra_html_ = std::move(html);
  policy_["frame-src"] = std::move(extra_frame_source);
}

void MainWindow::on_realize(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  GdkRGBA background = to_gdk(w->context_.window.background);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_address(uri)) {
    std::string extra = std::string(kAppScheme) + "://" + w->extra_host_ + "/";
    if (!w->extra_host_.empty() && uri.starts_with(extra)) {
      std::string html = w->extra_html_;
      finish_with_bytes(request, std::vector<std::uint8_t>(html.begin(), html.end()), "text/html", std::nullopt);
      return;
    }
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = serve_asset(*w->context_.assets, w->policy_, path ? path : "/");
  if (!response) {
    finish_not_found(request);
    return;
  }
  finish_with_bytes(request, std::move(response->body), response->content_type, response->policy);
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // The message carries no sender: only the main frame's document can be
  // checked, and the relay runs in the main frame only.
  const char* uri = webkit_web_view_get_uri(w->view_);
  if (uri == nullptr || !sender_allowed(uri)) {
    webkit_script_message_reply_return_error_message(reply, "\"Command refused: not the client's page\"");
    return TRUE;
  }
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  std::shared_ptr<bool> alive = w->alive_;
  auto answer = [reply, js, alive](app::Answer a) {
    run_on_main([reply, js, alive, a = std::move(a)] {
      if (a.ok) {
        JSCValue* text = jsc_value_new_string(js, a.json.c_str());
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
      } else {
        webkit_script_message_reply_return_error_message(reply, a.json.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      (void)alive;
    });
  };
  w->bridge_.call_message(as_text(value), true, std::move(answer));
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  NavigationKind kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::Navigation;
  if (!w->extra_host_.empty() && kind == NavigationKind::Navigation &&
      uri.starts_with(std::string(kAppScheme) + "://" + w->extra_host_ + "/")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  switch (decide_navigation(uri, kind, gesture)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenInBrowser:
      webkit_policy_decision_ignore(decision);
      (void)w->app_.shell().open_url(uri, nullptr);
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (decide_navigation(uri, NavigationKind::NewWindow, webkit_navigation_action_is_user_gesture(action)) ==
      NavigationDecision::OpenInBrowser) {
    (void)w->app_.shell().open_url(uri, nullptr);
  }
  return nullptr;  // never a second window
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The old document's callbacks died with it.
    w->bridge_.reset();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (!w->trimmed_) {
      w->trimmed_ = true;
      g_timeout_add(
          kTrimAfterLoadMs,
          +[](gpointer) -> gboolean {
            platform::release_free_memory();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    }
    if (w->options_.on_loaded) {
      auto loaded = std::move(w->options_.on_loaded);
      w->options_.on_loaded = nullptr;
      loaded();
    }
  }
}

void MainWindow::emit(std::string_view event, const nlohmann::json& payload) { bridge_.emit(event, payload); }

void MainWindow::deliver(long long handler, const nlohmann::json& message) {
  std::string detail =
      nlohmann::json{{"handler", handler}, {"message", message}}.dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "detail", "s", detail.c_str());
  std::string body(deliver_event_body());
  std::string world(kBridgeWorld);
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_dict_end(&dict), world.c_str(),
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmarix::desktop
