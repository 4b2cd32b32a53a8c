/*
 * Builds small static HTML answers. escape_html rewrites the five characters that HTML gives
 * meaning to. send_plain_page wraps an escaped title and a caller-built body in a fixed page whose
 * headers block scripts and every other load, allowing only inline styles.
 */
#include "local-service/web_page.hpp"

namespace velmarix::local_service {

// Each byte is copied on its own, so multibyte UTF-8 passes through unchanged; 'a<b' becomes
// 'a&lt;b'.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void send_plain_page(httplib::Response& res, int status, std::string_view title, const std::string& inner) {
  res.status = status;
  // inner goes into the page unescaped, so the caller must escape every piece of text it puts
  // there.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>" +
          escape_html(title) +
          " · Velmarix (local)</title><body style=\"font-family:system-ui;padding:48px;max-width:640px;"
          "margin:auto\"><p style=\"font-size:12px\">LOCAL · Nothing here is live.</p><h1>" +
          escape_html(title) + "</h1>" + inner + "</body></html>",
      "text/html; charset=utf-8");
}

}  // namespace velmarix::local_service
