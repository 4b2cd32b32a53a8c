/*
 * Streams a request body piece by piece into an IncomingFile, answering 500 when a write fails or
 * 400 when the body comes short, and takes a LargeBodies slot, answering 503 with Retry-After when
 * none frees within kLargeBodyWait.
 */
#include "local-service/body_handlers.hpp"

#include <cstddef>
#include <span>
#include <string>

#include "local-service/http.hpp"

namespace velmarix::local_service {

bool receive_into(IncomingFile& file, const HttpServer::BodyReader& read, httplib::Response& res,
                  const std::function<void(std::string_view piece)>& look) {
  std::string failure;
  const bool whole = read([&](const char* data, std::size_t size) {
    if (look) look(std::string_view(data, size));
    auto written = file.append(std::span(reinterpret_cast<const std::byte*>(data), size));
    if (!written) failure = written.error();
    return written.has_value();
  });
  // Checked before whole: a failed write returns false and stops the reader, so whole is false
  // too, and the write error must win as a 500.
  if (!failure.empty()) {
    send_internal(res, failure);
  } else if (!whole) {
    send_error(res, 400, "validation_failed", "the request body did not arrive whole");
  }
  return whole && failure.empty();
}

std::optional<LargeBodies::Slot> large_body_slot(const ServiceContext& ctx, httplib::Response& res) {
  auto slot = ctx.large_bodies->take(kLargeBodyWait);
  if (!slot) {
    res.set_header("Retry-After", "1");
    send_error(res, 503, "service_busy", "the service is busy with other large requests: try again");
  }
  return slot;
}

}  // namespace velmarix::local_service
