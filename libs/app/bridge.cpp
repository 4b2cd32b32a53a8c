#include "app/bridge.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "app/args.hpp"
#include "app/client.hpp"
#include "app/consent.hpp"
#include "app/game_commands.hpp"
#include "app/interface_commands.hpp"
#include "app/library_folder.hpp"
#include "app/self_update.hpp"
#include "app/session.hpp"
#include "base/json.hpp"
#include "downloads/manager.hpp"
#include "downloads/ui_events.hpp"
#include "publish/commands.hpp"
#include "publish/push_request.hpp"
#include "service/tokens.hpp"
#include "updater/restart.hpp"

namespace velmarix::app {
namespace {

using ui::UiError;

void answer_reply(const Invocation& inv, Reply reply) {
  if (reply) {
    inv.respond(Answer{true, std::move(*reply)});
  } else {
    inv.respond(Answer{false, ui::to_invoke_error(std::move(reply.error())).dump()});
  }
}

void answer_bridge_failure(const Invocation& inv, const std::string& message) {
  inv.respond(Answer{false, nlohmann::json(message).dump()});
}

std::string not_registered(std::string_view arg, std::string_view command) {
  return "state not registered for argument `" + std::string(arg) + "` of command `" + std::string(command) + "`";
}

// The registered Client, or the bridge's answer that it is missing.
std::shared_ptr<Client> need_client(AppHandle& app, const Invocation& inv) {
  auto client = app.client();
  if (!client) answer_bridge_failure(inv, not_registered("client", inv.command));
  return client;
}

std::shared_ptr<SelfUpdate> need_updater(AppHandle& app, const Invocation& inv) {
  auto self_update = app.self_update();
  if (!self_update) answer_bridge_failure(inv, not_registered("updater", inv.command));
  return self_update;
}

// A call the run time refused at the teardown: answered as a task that
// failed, so that no caller waits for an answer that would never come.
Reply ended_run_time() {
  return std::unexpected(ui::ui_error_with_text("other", "internal error: " + std::string(Runtime::kEnded)));
}

// Hands `body` to the blocking pool; the answer follows when it ends. A body
// that ends in an unrecoverable error answers "other" "internal error: {}".
void run_blocking(AppHandle& app, Invocation inv, std::function<Reply()> body) {
  auto shared = std::make_shared<Invocation>(std::move(inv));
  app.runtime().run_blocking<Reply>(
      std::move(body), [shared](Reply reply) { answer_reply(*shared, std::move(reply)); },
      [shared](std::string failure) {
    answer_reply(*shared, std::unexpected(ui::ui_error_with_text("other", "internal error: " + failure)));
      });
}

// ---- Quick commands: decode, run, answer, all on the calling thread.

using SyncFrame = void (*)(AppHandle&, Invocation&);
using AsyncTask = void (*)(AppHandle&, Invocation);

#define VELMARIX_TAKE(var, expr) \
  auto var = (expr);             \
  if (!var) return answer_bridge_failure(inv, var.error())

void sync_install(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(game, args.game("game"));
  VELMARIX_TAKE(channel, args.string("channel"));
  answer_reply(inv, install_command(*client, std::move(*game), *channel));
}

template <Reply (*Body)(Client&, const std::string&, const std::string&)>
void sync_game_channel(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(game_id, args.string("gameId"));
  VELMARIX_TAKE(channel, args.string("channel"));
  answer_reply(inv, Body(*client, *game_id, *channel));
}

template <downloads::JobKind Kind>
void sync_queue_job(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(game_id, args.string("gameId"));
  VELMARIX_TAKE(channel, args.string("channel"));
  answer_reply(inv, queue_job_command(app, *client, *game_id, *channel, Kind));
}

void sync_open_folder(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(game_id, args.string("gameId"));
  VELMARIX_TAKE(channel, args.string("channel"));
  answer_reply(inv, open_folder_command(app, *client, *game_id, *channel));
}

template <Reply (*Body)(Client&)>
void sync_client_only(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  answer_reply(inv, Body(*client));
}

void sync_track(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(name, args.string("name"));
  VELMARIX_TAKE(game_id, args.optional_string("gameId"));
  VELMARIX_TAKE(props, args.any("props"));
  answer_reply(inv, track_command(*client, *name, *game_id, *props));
}

void sync_open_external(AppHandle& app, Invocation& inv) {
  Args args(inv, inv.command);
  VELMARIX_TAKE(url, args.string("url"));
  answer_reply(inv, open_external_command(app, *url));
}

void sync_app_info(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  auto self_update = need_updater(app, inv);
  if (!self_update) return;
  answer_reply(inv, app_info_command(app, *client, *self_update->updater));
}

void sync_set_interface_locale(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  VELMARIX_TAKE(locale, args.string("locale"));
  answer_reply(inv, set_interface_locale_command(*client, *locale));
}

void sync_client_update_state(AppHandle& app, Invocation& inv) {
  auto self_update = need_updater(app, inv);
  if (!self_update) return;
  answer_reply(inv, client_update_state_command(*self_update->updater));
}

// What a publication needs of the client. The sign-in test is the event
// loop's own, which never waits for a token refresh.
publish::PushContext push_context(AppHandle& app, const std::shared_ptr<Client>& client) {
  publish::PushContext context;
  context.api = client->api;
  context.client_version = app.config().version;
  context.signed_in = [client] { return signed_in_now(*client); };
  // The publication's thread is not the run time's and outlives the handle.
  context.emit = [link = app.link()](std::string_view event, const nlohmann::json& payload) {
    link->emit(event, payload);
  };
  return context;
}

void answer_publish(const Invocation& inv, publish::CommandAnswer answer) {
  inv.respond(Answer{answer.ok, std::move(answer.json)});
}

void sync_workshop_push(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  // The publication reads the request's fields itself; what only the
  // invocation shows (a bytes payload, a value cut for its depth, a field
  // given twice) is refused here.
  Args args(inv, inv.command);
  VELMARIX_TAKE(request, args.any("request"));
  VELMARIX_TAKE(once, args.fields_once("request", publish::kPushRequestFields));
  // The publication thread keeps the state alive through the Client.
  std::shared_ptr<publish::PublishState> state(client, &client->publish);
  answer_publish(inv, publish::workshop_push(state, push_context(app, client), std::get<nlohmann::json>(inv.payload)));
}

void sync_workshop_push_running(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  answer_publish(inv, publish::workshop_push_running(client->publish));
}

void sync_workshop_push_cancel(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  answer_publish(inv, publish::workshop_push_cancel(client->publish));
}

void sync_sign_in(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  auto started = sign_in(app, client);
  answer_reply(inv, started ? Reply(nlohmann::json(*started).dump()) : Reply(std::unexpected(started.error())));
}

Reply sign_in_cancel_body(Client& client) {
  sign_in_cancel(client);
  return "null";
}

Reply token_reply(const std::optional<std::string>& token) {
  return token ? nlohmann::json(*token).dump() : std::string("null");
}

// The page asks for the token before each of its own requests. A cached
// token that serves as it is answers here; one that needs the credential
// vault, a refresh or a wait for the token cache goes straight to the
// blocking pool, so this thread never waits for either.
void sync_access_token(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  if (auto cached = service::cached_access_token(*client->api); cached && (*cached || !client->sign_in_may_be_locked)) {
    return answer_reply(inv, token_reply(*cached));
  }
  run_blocking(app, std::move(inv), [client]() -> Reply {
    auto token = access_token_task(*client);
    if (!token) return std::unexpected(token.error());
    return token_reply(*token);
  });
}

// The page asks for the session on every reload. A signed-out session that
// needs nothing but what is in memory answers here; any other goes straight
// to the blocking pool.
void sync_session(AppHandle& app, Invocation& inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  if (auto state = session_at_once(*client)) return answer_reply(inv, Reply(base::json::write(*state)));
  run_blocking(app, std::move(inv), [client] { return Reply(base::json::write(refresh_session(*client))); });
}

// ---- Slow commands: these run on a worker of the run time.

void async_sign_out(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  // Before the blocking work, and whatever it then gives: a publication of
  // the leaving user stops and their picked folder is forgotten.
  client->publish.cancel_push();
  client->publish.forget_picked_folder();
  Shell* shell = &app.shell();
  run_blocking(app, std::move(inv), [client, shell]() -> Reply {
    auto done = sign_out_task(*client);
    if (!done) return std::unexpected(done.error());
    if (*done) shell->emit(downloads::kNoticeEvent, downloads::notice_payload("error", **done, {}));
    return "null";
  });
}

void async_dev_sign_in(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  auto email = Args(inv, inv.command).string("email");
  if (!email) return answer_bridge_failure(inv, email.error());
  run_blocking(app, std::move(inv), [client, email = std::move(*email)]() -> Reply {
    auto done = dev_sign_in_task(*client, email);
    if (!done) return std::unexpected(done.error());
    return "null";
  });
}

void async_set_consent(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  auto share = Args(inv, inv.command).boolean("share");
  if (!share) return answer_bridge_failure(inv, share.error());
  run_blocking(app, std::move(inv), [client, share = *share]() -> Reply {
    auto done = set_consent_task(*client, share);
    if (!done) return std::unexpected(done.error());
    return "null";
  });
}

template <Reply (*Body)(Client&, const std::string&, const std::string&)>
void async_game_channel(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  Args args(inv, inv.command);
  auto game_id = args.string("gameId");
  if (!game_id) return answer_bridge_failure(inv, game_id.error());
  auto channel = args.string("channel");
  if (!channel) return answer_bridge_failure(inv, channel.error());
  if (auto ok = ui::check_game_channel(*game_id, *channel); !ok) {
    return answer_reply(inv, std::unexpected(ok.error()));
  }
  run_blocking(app, std::move(inv), [client, game_id = std::move(*game_id), channel = std::move(*channel)] {
    return Body(*client, game_id, channel);
  });
}

void async_check_updates(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  run_blocking(app, std::move(inv), [client] { return check_updates_task(*client); });
}

void async_client_update_check(AppHandle& app, Invocation inv) {
  auto self_update = need_updater(app, inv);
  if (!self_update) return;
  // The answer is the snapshot once the check (and a download it started)
  // has ended; a check that cannot run returns at once.
  run_blocking(app, std::move(inv), [self_update] {
    self_update->updater->check_client_update();
    return client_update_state_command(*self_update->updater);
  });
}

void async_client_update_restart(AppHandle& app, Invocation inv) {
  auto confirm = Args(inv, inv.command).boolean("confirm");
  if (!confirm) return answer_bridge_failure(inv, confirm.error());
  auto client = need_client(app, inv);
  if (!client) return;
  auto self_update = need_updater(app, inv);
  if (!self_update) return;
  // Both lists are read here, in this order, just before the restart runs.
  auto installs = restart_items(client->manager->installs());
  auto writing = client->manager->restart_blockers();
  run_blocking(app, std::move(inv),
               [client, self_update, installs = std::move(installs), writing = std::move(writing),
                confirm = *confirm]() mutable -> Reply {
                 ClientRestartHost host(client);
                 auto outcome = updater::restart_into_update(*self_update->updater, host, *self_update->installer,
                                                             installs, std::move(writing), confirm);
                 if (!outcome)
                   return std::unexpected(ui::ui_error_with_text(outcome.error().code, outcome.error().text));
                 // JSON text, as the page reads it.
                 return nlohmann::json(updater::serialize_restart_outcome(*outcome)).dump();
               });
}

void async_workshop_pick_folder(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  AppHandle* handle = &app;
  run_blocking(app, std::move(inv), [handle, client]() -> Reply {
    // A second build is most often beside the first: the dialog opens where
    // the last picked folder lies.
    std::filesystem::path start;
    if (auto last = client->publish.picked_folder_path()) start = last->parent_path();
    auto picked = publish::workshop_pick_folder_task(client->publish,
                                                     [handle, &start] { return handle->shell().pick_folder(start); });
    if (!picked) return std::unexpected(std::move(picked.error()));
    return base::json::write(*picked);  // null when the dialog was closed
  });
}

void async_choose_library_folder(AppHandle& app, Invocation inv) {
  auto client = need_client(app, inv);
  if (!client) return;
  AppHandle* handle = &app;
  run_blocking(app, std::move(inv), [handle, client]() -> Reply {
    auto chosen = choose_library_folder_task(*handle, *client);
    if (!chosen) return std::unexpected(chosen.error());
    return *chosen ? nlohmann::json(**chosen).dump() : std::string("null");
  });
}

#undef VELMARIX_TAKE

struct Command {
  std::string_view name;
  SyncFrame sync = nullptr;
  AsyncTask async = nullptr;
};

using downloads::JobKind;

constexpr std::array<Command, kCommandCount> kCommands = {{
    {"install", sync_install},
    {"pause", sync_game_channel<pause_command>},
    {"resume", sync_game_channel<resume_command>},
    {"cancel", sync_game_channel<cancel_command>},
    {"update", sync_queue_job<JobKind::Update>},
    {"repair", sync_queue_job<JobKind::Repair>},
    {"verify", sync_queue_job<JobKind::Verify>},
    {"open_folder", sync_open_folder},
    {"installs", sync_client_only<installs_command>},
    {"local_playtime", sync_client_only<local_playtime_command>},
    {"track", sync_track},
    {"open_external", sync_open_external},
    {"app_info", sync_app_info},
    {"set_interface_locale", sync_set_interface_locale},
    {"take_pending_link", sync_client_only<take_pending_link_command>},
    {"client_update_state", sync_client_update_state},
    {"workshop_push", sync_workshop_push},
    {"workshop_push_cancel", sync_workshop_push_cancel},
    {"workshop_push_running", sync_workshop_push_running},
    {"session", sync_session},
    {"sign_in", sync_sign_in},
    {"sign_in_cancel", sync_client_only<sign_in_cancel_body>},
    {"sign_out", nullptr, async_sign_out},
    {"dev_sign_in", nullptr, async_dev_sign_in},
    {"access_token", sync_access_token},
    {"set_consent", nullptr, async_set_consent},
    {"play", nullptr, async_game_channel<play_task>},
    {"uninstall", nullptr, async_game_channel<uninstall_task>},
    {"check_updates", nullptr, async_check_updates},
    {"client_update_check", nullptr, async_client_update_check},
    {"client_update_restart", nullptr, async_client_update_restart},
    {"workshop_pick_folder", nullptr, async_workshop_pick_folder},
    {"choose_library_folder", nullptr, async_choose_library_folder},
}};

const std::array<Command, kCommandCount>& table() { return kCommands; }

// The names grouped by their length in bytes (4 to 21), so that a call is
// compared with at most five names.
constexpr std::size_t kLongestName = 21;
static_assert(std::ranges::all_of(kCommands, [](const Command& c) { return c.name.size() <= kLongestName; }),
              "a command name longer than kLongestName could never be found");

const std::array<std::vector<const Command*>, kLongestName + 1>& by_length() {
  static const auto groups = [] {
    std::array<std::vector<const Command*>, kLongestName + 1> g;
    for (const auto& c : table()) g[c.name.size()].push_back(&c);
    return g;
  }();
  return groups;
}

const Command* find_command(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  for (const Command* c : by_length()[name.size()]) {
    if (c->name == name) return c;
  }
  return nullptr;
}

}  // namespace

bool invoke_handler(AppHandle& app, Invocation invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  if (command->sync) {
    command->sync(app, invocation);
    return true;
  }
  AsyncTask task = command->async;
  AppHandle* handle = &app;
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  if (!app.runtime().spawn([task, handle, shared] { task(*handle, std::move(*shared)); })) {
    answer_reply(*shared, ended_run_time());
  }
  return true;
}

void dispatch(AppHandle& app, Invocation invocation) {
  Responder respond = invocation.respond;
  std::string name = invocation.command;
  if (!invoke_handler(app, std::move(invocation))) {
    respond(Answer{false, nlohmann::json("Command " + name + " not found").dump()});
  }
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

}  // namespace velmarix::app
