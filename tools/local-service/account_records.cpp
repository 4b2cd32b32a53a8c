/*
 * Turns one database row into the JSON the web interface shows for an account's records.
 * purchase_record nests the game, with its studio, under the purchase, and pro_request_json writes
 * a professional-access request. Both read named columns of the given Row, so the caller's
 * statement must select them under exactly those names.
 */
#include "local-service/account_records.hpp"

namespace velmarix::local_service {

Json purchase_record(const Row& r) {
  // The game is null only when game_id is null, which the LEFT JOIN on games yields once the
  // purchase's game row is gone. Currency, tax_mode and invoice_url are fixed values, not columns.
  return Json{{"id", r.text("id")},
              {"game", r.is_null("game_id") ? Json()
                                            : Json{{"id", r.text("game_id")},
                                                   {"slug", r.text("game_slug")},
                                                   {"title", r.text("game_title")},
                                                   {"studio",
                                                    {{"id", r.text("studio_id")},
                                                     {"name", r.text("studio_name")},
                                                     {"slug", r.text("studio_slug")}}}}},
              {"status", r.text("status")},
              {"provider", r.text("provider")},
              {"currency", "EUR"},
              {"gross_cents", r.integer("gross_cents")},
              {"vat_cents", r.integer("vat_cents")},
              {"tax_mode", "not_computed"},
              {"created_at", time_text(r.integer("created_at"))},
              {"paid_at", time_json(r, "paid_at")},
              {"invoice_url", nullptr}};
}

Json pro_request_json(const Row& r) {
  // A null website or message becomes JSON null rather than an empty string. decided_at goes
  // through time_json, which takes the row and the column name rather than a value.
  return Json{{"id", r.text("id")},
              {"kind", r.text("kind")},
              {"status", r.text("status")},
              {"organization", r.text("organization")},
              {"website", r.is_null("website") ? Json() : Json(r.text("website"))},
              {"message", r.is_null("message") ? Json() : Json(r.text("message"))},
              {"created_at", time_text(r.integer("created_at"))},
              {"decided_at", time_json(r, "decided_at")}};
}

}  // namespace velmarix::local_service
