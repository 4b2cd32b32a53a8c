#include "app/game_link.hpp"

#include <nlohmann/json.hpp>

#include "app/client.hpp"
#include "base/unicode.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_claim_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An absolute URL as the shell's URL reader accepts it: a scheme of a letter
// followed by letters, digits, '+', '-' or '.', then ':', and no control
// character or blank anywhere. Its bytes must be UTF-8 as well: a URL goes on
// as JSON text, which cannot hold anything else.
bool is_url(std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<GameLink> parse_game_link(std::string_view scheme, std::string_view url) {
  if (url.size() > kMaxLinkBytes) return std::nullopt;
  std::string prefix = std::string(scheme) + "://game/";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  std::string_view path = rest;
  std::optional<std::string_view> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path.size() > 64) return std::nullopt;
  for (char c : path) {
    if (!is_slug_byte(c)) return std::nullopt;
  }
  GameLink link{std::string(path), std::nullopt};
  if (query) {
    // Exactly one pair: any '&' makes a second one.
    if (query->find('&') != std::string_view::npos) return std::nullopt;
    std::string_view key = *query;
    std::string_view value;
    if (auto eq = query->find('='); eq != std::string_view::npos) {
      key = query->substr(0, eq);
      value = query->substr(eq + 1);
    }
    if (key != "claim" || value.empty() || value.size() > 128) return std::nullopt;
    for (char c : value) {
      if (!is_claim_byte(c)) return std::nullopt;
    }
    link.claim = std::string(value);
  }
  return link;
}

void handle_deep_link(AppHandle& app, std::string_view url) {
  auto link = parse_game_link(deep_link_scheme(app.config()), url);
  if (!link) return;
  std::shared_ptr<Client> client = app.client();
  if (!client) return;
  if (link->claim) {
    const bool fresh = client->claims.with([&](std::vector<std::string>& claims) {
      if (claims.size() >= kMaxClaims || std::find(claims.begin(), claims.end(), *link->claim) != claims.end()) {
        return false;
      }
      claims.push_back(*link->claim);
      return true;
    });
    if (fresh) {
      client->telemetry->record_as(std::nullopt, "client.first_opened", std::nullopt, std::nullopt,
                                   nlohmann::json{{"claim_code", *link->claim}});
    }
  }
  client->pending_link.set(link->slug);
  app.shell().emit("deep-link", nlohmann::json{{"slug", link->slug}});
  app.shell().restore_and_focus_main();
}

void on_new_url(AppHandle& app, std::string_view payload) {
  nlohmann::json urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  std::vector<std::string> list;
  for (const auto& u : urls) {
    if (!u.is_string() || !is_url(u.get<std::string>())) return;
    list.push_back(u.get<std::string>());
  }
  for (const auto& u : list) handle_deep_link(app, u);
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, std::string_view /*cwd*/) {
  // The deep-link side of a second start takes a command line of the program
  // and exactly one further argument that is a URL of the configured scheme.
  std::string scheme = deep_link_scheme(app.config());
  if (args.size() == 2 && is_url(args[1]) && args[1].starts_with(scheme + ":")) {
    on_new_url(app, nlohmann::json::array({args[1]}).dump());
  }
  app.shell().restore_and_focus_main();
}

}  // namespace velmarix::app
