#pragma once
// The publishing commands of the interface and the publication thread.
//
// The application core registers the four handlers in its command table and
// hands them what they need: the PublishState it keeps for the client, the
// folder dialog of the window shell, and a PushContext (the service client,
// the client's version, the sign-in test and the event sender). Each handler
// answers like the command bridge: a JSON text on success; on failure the
// UiError as a JSON object, or, for arguments the bridge cannot read, a JSON
// string with the bridge's message.
//
// workshop_pick_folder blocks on the dialog and the scan (run it on the
// blocking pool); the three others return at once. A publication runs on its
// own thread, "velmarix-push", which keeps the PublishState and the context
// alive until it ends; its events are sent from that thread and from the
// workers of the scan and the push, so the event sender must accept calls
// from several threads at once.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/api_client.hpp"
#include "publish/picked_folder.hpp"
#include "publish/publish_state.hpp"
#include "publish/push_build.hpp"
#include "publish/push_request.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::publish {

inline constexpr std::string_view kPushEvent = "workshop-push";
inline constexpr std::string_view kPushThreadName = "velmarix-push";

// The folder dialog: nothing when it was closed without a choice; else the
// chosen folder, or the error text when the choice is not a local path.
using PickDialog = std::function<std::optional<std::expected<std::filesystem::path, std::string>>()>;
// Sends an event to the interface; failures to deliver are the sender's.
using EmitEvent = std::function<void(std::string_view event, const nlohmann::json& payload)>;

struct PushContext {
  service::ApiClientPtr api;
  // The client's own version, semantic-version text.
  std::string client_version;
  // Whether a user is signed in; when empty, whether `api` holds tokens.
  std::function<bool()> signed_in;
  EmitEvent emit;
  PushOptions options;
};

// A command's answer as the bridge sends it.
struct CommandAnswer {
  bool ok = true;
  std::string json;  // compact JSON text

  bool operator==(const CommandAnswer&) const = default;
};

// The body of workshop_pick_folder: the dialog, a new token (UUID version 7),
// the scan; a success replaces the remembered folder, anything else leaves it.
std::expected<std::optional<PickedFolder>, ui::UiError> workshop_pick_folder_task(PublishState& state,
                                                                                  const PickDialog& dialog);

// The body of workshop_push: checks the request against the sign-in, the
// remembered folder, its rules and the one-publication rule (a refusal changes
// nothing), then starts the publication thread and returns at once.
std::expected<void, ui::UiError> start_push(const std::shared_ptr<PublishState>& state, const PushContext& context,
                                            PushRequest request);

// The "workshop-push" payloads.
nlohmann::json running_event(std::string_view game_id, const PushProgress& progress);
nlohmann::json done_event(std::string_view game_id, const PushResult& result);
nlohmann::json cancelled_event(std::string_view game_id);
nlohmann::json failed_event(std::string_view game_id, const ui::UiError& error);

// The four commands. `args` is the command's argument object.
CommandAnswer workshop_pick_folder(PublishState& state, const PickDialog& dialog);
CommandAnswer workshop_push(const std::shared_ptr<PublishState>& state, const PushContext& context,
                            const nlohmann::json& args);
CommandAnswer workshop_push_running(const PublishState& state);
CommandAnswer workshop_push_cancel(PublishState& state);

}  // namespace velmarix::publish
