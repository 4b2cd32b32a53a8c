#pragma once
// The service's HTTP areas, one file each. Every adder registers its
// handlers on a server and captures the context by pointer; the context
// outlives the servers. The areas with a route whose body may be larger than
// the server's own limit register it with its limit on the HttpServer.

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/http_server.hpp"

namespace velmarix::local_service {

// API host.
void add_meta_routes(HttpServer& api, const ServiceContext& ctx);
void add_auth_routes(HttpServer& api, const ServiceContext& ctx);
void add_account_routes(HttpServer& api, const ServiceContext& ctx);
void add_build_routes(HttpServer& api, const ServiceContext& ctx);
void add_publish_routes(HttpServer& api, const ServiceContext& ctx);
void add_storage_routes(HttpServer& api, const ServiceContext& ctx);
void add_telemetry_routes(HttpServer& api, const ServiceContext& ctx);
void add_store_routes(HttpServer& api, const ServiceContext& ctx);
void add_studio_routes(HttpServer& api, const ServiceContext& ctx);
void add_workshop_routes(HttpServer& api, const ServiceContext& ctx);
void add_campaign_routes(HttpServer& api, const ServiceContext& ctx);
void add_curation_routes(HttpServer& api, const ServiceContext& ctx);
void add_admin_routes(HttpServer& api, const ServiceContext& ctx);

// Web host.
void add_sign_in_page_routes(HttpServer& web, const ServiceContext& ctx);
void add_web_file_routes(HttpServer& web, const ServiceContext& ctx);
void add_web_page_routes(HttpServer& web, const ServiceContext& ctx);

}  // namespace velmarix::local_service
