#pragma once
// The service's own usage events (source "api"): what it did on a caller's
// behalf, kept in `events` beside the clients' events so that the event log
// and the figures of the console read one table. Runs in the caller's
// Transaction, beside the change it records.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local-service/database.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

std::expected<void, std::string> record_event(Transaction& s, std::string_view name,
                                              const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& game_id, Json props, std::int64_t now);

// A change a caller may repeat at will (following a studio, wishlisting a
// game): runs `sql` and, only when it changed a row, records the event, both
// in the caller's transaction, so that a repeat records nothing twice.
// Unwinds with DbFault (handlers wrapped by `handled` only).
void run_recorded(Transaction& s, std::string_view sql, const std::vector<Value>& params, std::string_view name,
                  const std::optional<std::string>& user_id, const std::optional<std::string>& game_id, Json props,
                  std::int64_t now);

}  // namespace velmarix::local_service
