/*
 * Implements the publishing commands. A folder pick runs the dialog, scans the chosen folder under
 * a fresh token and remembers it only on success. A push request is parsed from the arguments,
 * then checked in order: sign-in, folder token, request rules, and finally the one-publication
 * rule. A detached thread then runs push_build and turns its progress and outcome into
 * "workshop-push" events. PublishState is shared between the command handlers and that thread, and
 * finish_push must run once for each successful begin_push.
 */
#include "publish/commands.hpp"

#include <system_error>
#include <thread>

#include "service/tokens.hpp"
#include "base/json_value.hpp"
#include "base/uuid.hpp"
#include "platform/thread_name.hpp"
#include "publish/failures.hpp"

namespace velmarix::publish {
namespace {

// Everything the publication thread owns.
struct PushJob {
  // Shared ownership keeps the state alive on the detached thread after the command has returned.
  std::shared_ptr<PublishState> state;
  PushContext context;
  PushRequest request;
  std::filesystem::path folder;
  // The flag handed out by begin_push, which push_build polls to stop early.
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Without a sender the events are dropped.
void emit(const PushContext& context, const nlohmann::json& payload) {
  if (context.emit) context.emit(kPushEvent, payload);
}

// The job arrives by value, so the thread owns everything it uses. The progress lambda captures
// locals that outlive push_build.
void publish_thread_main(PushJob job) {
  platform::set_current_thread_name(kPushThreadName);
  const std::string game_id = job.request.game_id;
  const PushContext& context = job.context;
  auto report_publish_progress = [&context, &game_id](const PushProgress& progress) {
    emit(context, running_event(game_id, progress));
  };
  auto result = push_build(context.api, job.folder, job.request, context.client_version, job.cancel,
                           report_publish_progress, context.options);
  // Before the final event, so that an interface that hears it may start the
  // next publication at once.
  job.state->finish_push();
  if (result) {
    emit(context, done_event(game_id, *result));
  } else if (result.error().code == kPushCancelled.code) {
    emit(context, cancelled_event(game_id));
  } else {
    emit(context, failed_event(game_id, result.error()));
  }
}

// The three answer shapes: JSON on success, a UiError object on refusal, and a JSON string for
// arguments the bridge cannot read.
CommandAnswer success(std::string json) { return CommandAnswer{true, std::move(json)}; }
CommandAnswer refusal(const ui::UiError& error) { return CommandAnswer{false, ui::serialize_ui_error(error).dump()}; }
CommandAnswer bridge_failure(std::string message) { return CommandAnswer{false, nlohmann::json(message).dump()}; }

}  // namespace

// A closed dialog is a success with no folder. A dialog error becomes an "other" error with its
// text. A failed scan returns before the state is touched, so the last good pick still stands.
std::expected<std::optional<PickedFolder>, ui::UiError> workshop_pick_folder_task(PublishState& state,
                                                                                  const PickDialog& dialog) {
  auto choice = dialog();
  if (!choice) return std::optional<PickedFolder>{};
  if (!*choice) return std::unexpected(ui::ui_error_with_text(kOtherCode, choice->error()));
  std::filesystem::path folder = std::move(**choice);
  // Each pick gets a new token, which makes the token of any earlier pick stale once this one is
  // remembered.
  auto picked = scan_picked_folder(folder, base::new_uuid_v7());
  if (!picked) return std::unexpected(std::move(picked.error()));
  state.remember_picked_folder(std::move(folder), *picked);
  return std::optional<PickedFolder>{std::move(*picked)};
}

std::expected<void, ui::UiError> start_push(const std::shared_ptr<PublishState>& state, const PushContext& context,
                                            PushRequest request) {
  // The injected sign-in test, when set, takes the place of asking the API client for tokens.
  const bool signed_in = context.signed_in ? context.signed_in() : service::is_signed_in(*context.api);
  if (!signed_in) return std::unexpected(ui::ui_error(kSignIn));
  auto folder = state->resolve_folder_token(request.folder_token);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto valid = validate_push_request(request, folder->exes); !valid) return std::unexpected(valid.error());
  // Runs after every other check, so a refused request never leaves a publication marked as
  // running.
  auto cancel = state->begin_push(request.game_id);
  if (!cancel) return std::unexpected(std::move(cancel.error()));

  PushJob job{state, context, std::move(request), std::move(folder->path), std::move(*cancel)};
  // If the thread cannot be created, finish_push undoes begin_push; without it, every later push
  // would be refused as already running.
  try {
    std::thread(publish_thread_main, std::move(job)).detach();
  } catch (const std::system_error& e) {
    state->finish_push();
    return std::unexpected(ui::ui_error_with_text(kOtherCode, e.code().message()));
  }
  return {};
}

nlohmann::json running_event(std::string_view game_id, const PushProgress& progress) {
  return nlohmann::json{{"game_id", game_id}, {"progress", base::json::to_value(progress)}, {"state", "running"}};
}

nlohmann::json done_event(std::string_view game_id, const PushResult& result) {
  return nlohmann::json{{"game_id", game_id}, {"result", base::json::to_value(result)}, {"state", "done"}};
}

nlohmann::json cancelled_event(std::string_view game_id) {
  return nlohmann::json{{"game_id", game_id}, {"state", "cancelled"}};
}

nlohmann::json failed_event(std::string_view game_id, const ui::UiError& error) {
  return nlohmann::json{{"error", ui::serialize_ui_error(error)}, {"game_id", game_id}, {"state", "failed"}};
}

CommandAnswer workshop_pick_folder(PublishState& state, const PickDialog& dialog) {
  auto picked = workshop_pick_folder_task(state, dialog);
  if (!picked) return refusal(picked.error());
  return success(base::json::write(*picked));  // null when the dialog was closed
}

CommandAnswer workshop_push(const std::shared_ptr<PublishState>& state, const PushContext& context,
                            const nlohmann::json& args) {
  const auto fail = [](std::string_view reason) {
    return bridge_failure("invalid args `request` for command `workshop_push`: " + std::string(reason));
  };
  auto it = args.is_object() ? args.find("request") : args.end();
  if (!args.is_object() || it == args.end()) return fail("command workshop_push missing required key request");
  auto request = read_push_request(*it);
  if (!request) return fail(request.error());
  auto started = start_push(state, context, std::move(*request));
  if (!started) return refusal(started.error());
  // The answer only says that the publication started; its outcome arrives through the events.
  return success("null");
}

CommandAnswer workshop_push_running(const PublishState& state) {
  auto running = state.running_push();
  // The running game id is sent as a quoted JSON string, or as null when nothing runs.
  return success(running ? nlohmann::json(*running).dump() : "null");
}

// Answers null whether or not anything was running.
CommandAnswer workshop_push_cancel(PublishState& state) {
  state.cancel_push();
  return success("null");
}

}  // namespace velmarix::publish
