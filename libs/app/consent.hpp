#pragma once
// The answer to the consent question: stored in settings.json (the account
// counts as asked), handed to the telemetry store, and reported to the
// service when a user is signed in. Runs on the blocking pool; takes
// `settings_mutex` (with the telemetry account lock inside it), then, after
// releasing it, `user_mutex`; no lock is held during a request.

#include <expected>

#include "app/client.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::app {

std::expected<void, ui::UiError> set_consent_task(Client& client, bool share);

}  // namespace velmarix::app
