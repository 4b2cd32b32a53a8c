#pragma once
// An account's records as the web interface reads them, the same on the
// account's own pages and in the administration: its purchases with their
// game and studio, and its professional-access requests. Pure writers over
// rows read with the statements given here.

#include <string_view>

#include "local-service/database.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

// The start of a statement over purchases with their game and studio (either
// may be gone); the caller adds its WHERE and ORDER BY.
inline constexpr std::string_view kPurchaseRecordSelect =
    "SELECT purchases.id, purchases.status, purchases.provider, purchases.gross_cents, purchases.vat_cents, "
    "purchases.created_at, purchases.paid_at, games.id AS game_id, games.slug AS game_slug, games.title AS game_title, "
    "studios.id AS studio_id, studios.name AS studio_name, studios.slug AS studio_slug FROM purchases "
    "LEFT JOIN games ON games.id = purchases.game_id "
    "LEFT JOIN studios ON studios.id = games.studio_id ";
// One row read with kPurchaseRecordSelect. Simulated purchases are not
// taxed and have no invoice.
Json purchase_record(const Row& r);

// The columns of pro_requests that pro_request_json reads.
inline constexpr std::string_view kProRequestColumns =
    "pro_requests.id, pro_requests.kind, pro_requests.status, pro_requests.organization, pro_requests.website, "
    "pro_requests.message, pro_requests.created_at, pro_requests.decided_at";
Json pro_request_json(const Row& r);

}  // namespace velmarix::local_service
