#include "local-service/account_records.hpp"

namespace velmarix::local_service {

Json purchase_record(const Row& r) {
  return Json{{"id", r.text(0)},
              {"game", r.is_null(7) ? Json()
                                    : Json{{"id", r.text(7)},
                                           {"slug", r.text(8)},
                                           {"title", r.text(9)},
                                           {"studio", {{"id", r.text(10)}, {"name", r.text(11)}, {"slug", r.text(12)}}}}},
              {"status", r.text(1)},
              {"provider", r.text(2)},
              {"currency", "EUR"},
              {"gross_cents", r.integer(3)},
              {"vat_cents", r.integer(4)},
              {"tax_mode", "not_computed"},
              {"created_at", time_text(r.integer(5))},
              {"paid_at", time_json(r, 6)},
              {"invoice_url", nullptr}};
}

Json pro_request_json(const Row& r) {
  return Json{{"id", r.text(0)},
              {"kind", r.text(1)},
              {"status", r.text(2)},
              {"organization", r.text(3)},
              {"website", r.is_null(4) ? Json() : Json(r.text(4))},
              {"message", r.is_null(5) ? Json() : Json(r.text(5))},
              {"created_at", time_text(r.integer(6))},
              {"decided_at", time_json(r, 7)}};
}

}  // namespace velmarix::local_service
