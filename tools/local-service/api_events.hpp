#pragma once
// The service's own usage events (source "api"): what it did on a caller's
// behalf, kept in `events` beside the clients' events so that the event log
// and the figures of the console read one table. Runs in the caller's
// Session, inside the transaction of the change it records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "local-service/database.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

std::expected<void, std::string> record_event(Session& s, std::string_view name, const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& game_id, Json props, std::int64_t now);

}  // namespace velmarix::local_service
