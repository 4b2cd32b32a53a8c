#pragma once
// The service's HTTP areas, one file each. Every adder registers its
// handlers on a server and captures the context by pointer; the context
// outlives the servers. The areas with a route whose body may be larger than
// the server's own limit register it with its limit on the GuardedServer.

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/guarded_server.hpp"

namespace velmarix::local_service {

// API host.
void add_meta_routes(httplib::Server& api, const ServiceContext& ctx);
void add_auth_routes(httplib::Server& api, const ServiceContext& ctx);
void add_account_routes(httplib::Server& api, const ServiceContext& ctx);
void add_build_routes(httplib::Server& api, const ServiceContext& ctx);
void add_publish_routes(GuardedServer& api, const ServiceContext& ctx);
void add_storage_routes(GuardedServer& api, const ServiceContext& ctx);
void add_telemetry_routes(GuardedServer& api, const ServiceContext& ctx);
void add_store_routes(httplib::Server& api, const ServiceContext& ctx);
void add_studio_routes(httplib::Server& api, const ServiceContext& ctx);
void add_workshop_routes(GuardedServer& api, const ServiceContext& ctx);
void add_campaign_routes(httplib::Server& api, const ServiceContext& ctx);
void add_curation_routes(httplib::Server& api, const ServiceContext& ctx);
void add_admin_routes(httplib::Server& api, const ServiceContext& ctx);

// Web host.
void add_sign_in_page_routes(httplib::Server& web, const ServiceContext& ctx);
void add_web_file_routes(GuardedServer& web, const ServiceContext& ctx);
void add_web_page_routes(httplib::Server& web, const ServiceContext& ctx);

}  // namespace velmarix::local_service
