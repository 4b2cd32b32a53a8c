#pragma once
// What a route that reads its own body (HttpServer::BodyHandler) does
// with the body once the request's head has passed its checks: passes it
// through to a file of the body room as it arrives, and takes a slot of
// LargeBodies before it holds a large one in memory. Each answers the
// request itself when it fails.
//
// Thread-safety: safe on any thread.

#include <functional>
#include <optional>
#include <string_view>

#include <httplib.h>

#include "local-service/context.hpp"
#include "local-service/http_server.hpp"
#include "local-service/incoming_file.hpp"
#include "local-service/large_bodies.hpp"

namespace velmarix::local_service {

// Writes the whole body into `file`, showing each piece to `look` first when
// given; false with the answer sent (a 400 when the body did not arrive
// whole, a 500 when the file could not be written).
bool receive_into(IncomingFile& file, const HttpServer::BodyReader& read, httplib::Response& res,
                  const std::function<void(std::string_view piece)>& look = {});

// A slot for a large body in memory; none with a 503 sent when none came
// free in time.
std::optional<LargeBodies::Slot> large_body_slot(const ServiceContext& ctx, httplib::Response& res);

}  // namespace velmarix::local_service
