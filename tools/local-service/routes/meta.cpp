// GET /v1/meta: the environment a development client talks to.
#include "local-service/http.hpp"
#include "local-service/routes/routes.hpp"
#include "local-service/web_request.hpp"

namespace velmarix::local_service {

void add_meta_routes(HttpServer& api, const ServiceContext& ctx) {
  api.Get("/v1/meta", HttpServer::OnLoop{}, [&ctx](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json meta;
    meta["env"] = "local";
    // What this stack only pretends to do: the interface names them in its
    // banner, and offers the development sign-in only with "dev_login".
    meta["simulated"] = {"payment",    "tax",     "identity", "strong_auth",  "dev_login",     "build_scan",
                         "pre_screen", "storage", "email",    "manifest_key", "ad_conversions"};
    meta["charter_version"] = "2026-01";
    meta["manifest_keys"] = {{{"key_id", ctx.signer->key_id()}, {"public_key", ctx.signer->public_key()}}};
    meta["stats_min_cohort"] = kStatsMinCohort;
    send_json(res, 200, meta);
  });
}

}  // namespace velmarix::local_service
