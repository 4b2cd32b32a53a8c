/*
 * Builds the service's JSON answers and takes from a request what routes need: its JSON object
 * body and its signed-in caller. Refusals go through send_error, and faults through send_internal,
 * which logs the detail and answers 500 or 503. The caller checks are layered: bearer_token reads
 * the header, optional_caller looks the token up, require_caller adds the 401, and
 * caller_with_body adds the body check. Each returns none once an answer is already in `res`.
 */
#include "local-service/http.hpp"

#include <cstdio>

#include "local-service/auth.hpp"
#include "local-service/database.hpp"
#include "local-service/http_server.hpp"
#include "local-service/json_text.hpp"

namespace velmarix::local_service {

void send_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void send_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
  send_json(res, status, body.dump());
}

void send_json(httplib::Response& res, int status, std::shared_ptr<const std::string> body) {
  res.status = status;
  // answer_shared keeps the pointer only when `res` belongs to the exchange running on this
  // thread; otherwise it copies the text into res.body.
  HttpServer::answer_shared(res, std::move(body), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  nlohmann::ordered_json body = {{"error", {{"code", code}, {"message", message}}}};
  // The replace handler turns invalid UTF-8 in the code or message into replacement characters
  // instead of throwing while the error is being answered.
  send_json(res, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void send_no_content(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

void send_internal(httplib::Response& res, std::string_view detail) {
  // The detail may name the data folder's paths, and any caller, signed in
  // or not, reads the answer: it goes to the developer's console instead.
  const std::string line = "velmarix-local-service: failed: " + std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Files run out under a burst of connections, and come back with its end.
  if (detail.starts_with(kOutOfFiles)) {
    res.set_header("Retry-After", "1");
    // Only the kOutOfFiles words reach the client, never the rest of the detail.
    return send_error(res, 503, "service_busy", std::string(kOutOfFiles) + ": try again");
  }
  send_error(res, 500, "internal", "the local service failed (its console says why)");
}

std::optional<nlohmann::json> body_object(const httplib::Request& req, httplib::Response& res) {
  return body_object(req.body, res);
}

std::optional<nlohmann::json> body_object(std::string_view body, httplib::Response& res) {
  auto value = read_json_text<nlohmann::json>(body);
  // A body nested too deeply is answered 400 and one with too many values 413. Any other parse
  // failure, or valid JSON that is not an object such as "[1]", is answered 400 below.
  if (!value && value.error() == JsonTextError::TooDeep) {
    send_error(res, 400, "validation_failed",
               "the request body is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::nullopt;
  }
  if (!value && value.error() == JsonTextError::TooLarge) {
    send_error(res, 413, "payload_too_large", "the request body holds more values than its size allows");
    return std::nullopt;
  }
  if (!value || !value->is_object()) {
    send_error(res, 400, "validation_failed", "the request body must be a JSON object");
    return std::nullopt;
  }
  return std::move(*value);
}

namespace {

std::optional<std::string> bearer_token(const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // A header that is only "Bearer " gives none. The scheme matches in any case, and the token is
  // not trimmed: "Bearer  abc" yields " abc".
  if (header.size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(scheme[i]))) {
      return std::nullopt;
    }
  }
  return header.substr(scheme.size());
}

}  // namespace

std::optional<Caller> optional_caller(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto token = bearer_token(req);
  if (!token) return std::nullopt;
  auto s = ctx.db->session();
  auto caller = caller_for_token(s, *token, ctx.now());
  // A lookup that fails is a fault of the service, answered by send_internal, not a 401.
  if (!caller) {
    send_internal(res, caller.error());
    return std::nullopt;
  }
  return *caller;
}

std::optional<Caller> require_caller(const ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto caller = optional_caller(ctx, req, res);
  // A status of 500 or more means optional_caller already answered a fault; anything lower means
  // no valid token.
  if (!caller && res.status < 500) send_error(res, 401, "unauthenticated", "sign in first");
  return caller;
}

std::optional<CallerBody> caller_with_body(const ServiceContext& ctx, const httplib::Request& req,
                                           httplib::Response& res) {
  auto caller = require_caller(ctx, req, res);
  if (!caller) return std::nullopt;
  auto body = body_object(req, res);
  if (!body) return std::nullopt;
  // The caller is checked before the body, so an unsigned request with a bad body gets a 401.
  return CallerBody{std::move(*caller), std::move(*body)};
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_uuid(std::string_view text) {
  // There must be exactly 36 characters: dashes at 8, 13, 18 and 23, and hex digits of either case
  // elsewhere, with no check of the version digit.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace velmarix::local_service
