#pragma once
// Small HTML pages of the web host: text escaped for HTML, and a page with
// one title and a body made of escaped pieces. Pure helpers; any thread.

#include <string>
#include <string_view>

#include <httplib.h>

namespace velmarix::local_service {

std::string escape_html(std::string_view text);

// A page that runs nothing and loads nothing; `inner` is HTML the caller
// built from escaped text.
void send_plain_page(httplib::Response& res, int status, std::string_view title, const std::string& inner);

}  // namespace velmarix::local_service
