#pragma once
// The service's answers: JSON bodies, the error body every client reads
// ({"error":{"code","message"}}), and the caller behind a bearer token.
// Pure helpers over one request and its response; safe on any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "local-service/context.hpp"

namespace velmarix::local_service {

void send_json(httplib::Response& res, int status, std::string body);
void send_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// A JSON body other answers share: sent from where it is, never copied.
void send_json(httplib::Response& res, int status, std::shared_ptr<const std::string> body);
void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message);
void send_no_content(httplib::Response& res);
// A failure of the service itself; the detail is for the developer running it
// and goes to the service's console (stderr), never into the answer. One that
// says the process has run out of open files (database.hpp's kOutOfFiles) is
// answered busy instead (503 with Retry-After).
void send_internal(httplib::Response& res, std::string_view detail);

// The request body as a JSON object, or a 400 answer and none.
std::optional<nlohmann::json> body_object(const httplib::Request& req, httplib::Response& res);
// As above, for a body its route read itself.
std::optional<nlohmann::json> body_object(std::string_view body, httplib::Response& res);

// The signed-in caller of a request.
struct Caller {
  std::string user_id;
  std::string session_id;
};

// The caller of the request's bearer token; none (and a 401 answer sent)
// when the token is missing, unknown, expired or revoked. A database fault
// is answered as send_internal says (a 500, or a 503 out of open files).
std::optional<Caller> require_caller(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);
// A signed-in caller's request with a JSON object body.
struct CallerBody {
  Caller caller;
  nlohmann::json body;
};
// The caller and the body, or none with the answer sent: the caller is
// checked first (a 401), then the body (a 400).
std::optional<CallerBody> caller_with_body(const ServiceContext& ctx, const httplib::Request& req,
                                           httplib::Response& res);
// The caller if the request carries a valid token; none otherwise, with
// nothing sent unless the lookup failed (`res` got a status of 500 or more).
std::optional<Caller> optional_caller(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);

// A text member of a JSON object, or none when absent or not a string.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key);

bool is_uuid(std::string_view text);

}  // namespace velmarix::local_service
