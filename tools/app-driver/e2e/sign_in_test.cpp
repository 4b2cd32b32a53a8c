// Signing the client in against the local service: the development sign-in,
// and the browser sign-in with the test in the browser's place (it opens the
// address the client opened, picks a seeded account on the page and follows
// the redirect back to the client's loopback callback).

#include <httplib.h>

#include <regex>

#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

// Splits "http://host:port/path?query" into the origin and the rest.
std::pair<std::string, std::string> split_url(const std::string& url) {
  auto slash = url.find('/', url.find("://") + 3);
  if (slash == std::string::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

// The fields of the page's first form holding `marker`, as a browser
// submitting it would send them.
httplib::Params form_with(const std::string& page, const std::string& marker) {
  static const std::regex form(R"(<form[^>]*>([\s\S]*?)</form>)");
  static const std::regex input(R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
  httplib::Params fields;
  for (std::sregex_iterator f(page.begin(), page.end(), form), end; f != end; ++f) {
    const std::string body = (*f)[1];
    if (body.find(marker) == std::string::npos) continue;
    for (std::sregex_iterator i(body.begin(), body.end(), input); i != end; ++i) {
      std::string value = (*i)[2];
      // The page escapes what it echoes; these are the only escapes a
      // sign-in request's values can hold.
      for (auto [from, to] :
           {std::pair{"&amp;", "&"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}}) {
        for (std::size_t p; (p = value.find(from)) != std::string::npos;) value.replace(p, std::strlen(from), to);
      }
      fields.emplace((*i)[1], value);
    }
    break;
  }
  return fields;
}

struct BrowserVisit {
  std::string location;  // where the page sent the browser
  int landed = 0;        // the status of the client's callback
};

// The browser: opens the client's address, submits the form holding
// `marker`, and follows the redirect to the client's callback.
BrowserVisit play_browser(const std::string& opened, const std::string& marker) {
  BrowserVisit visit;
  auto [origin, target] = split_url(opened);
  httplib::Client web(origin);
  web.set_read_timeout(kCallLimit);
  auto page = web.Get(target);
  if (!page || page->status != 200) {
    ADD_FAILURE() << "the sign-in page did not open: " << (page ? std::to_string(page->status) : "no answer");
    return visit;
  }
  httplib::Params fields = form_with(page->body, marker);
  if (fields.empty()) {
    ADD_FAILURE() << "no form with " << marker << " on the page";
    return visit;
  }
  auto sent = web.Post("/auth/client", fields);
  if (!sent || sent->status != 302) {
    ADD_FAILURE() << "the page did not redirect: " << (sent ? sent->body : "no answer");
    return visit;
  }
  visit.location = sent->get_header_value("Location");
  auto [back, rest] = split_url(visit.location);
  httplib::Client callback(back);
  callback.set_read_timeout(kCallLimit);
  auto landed = callback.Get(rest);
  visit.landed = landed ? landed->status : -1;
  return visit;
}

TEST(SignIn, DevelopmentSignInGivesTheSeededAccountAndTheServiceHearsOfIt) {
  E2eFixture f;
  auto client = f.client("player");
  Reply before = client->call("session");
  ASSERT_TRUE(before.ok) << before;
  EXPECT_EQ(before.value["signed_in"], false);
  EXPECT_EQ(before.value["online"], true);

  // Refusals leave the client signed out.
  struct Case {
    std::string email;
    std::string code;
  };
  const Case refused[] = {{"not an address", "enter_email"}, {"nobody@velmarix.local", "sign_in"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.email);
    Reply r = client->call("dev_sign_in", {{"email", c.email}});
    ASSERT_TRUE(r.answered);
    EXPECT_FALSE(r.ok) << r;
    EXPECT_EQ(r.value["code"], c.code) << r;
    EXPECT_EQ(client->call("session").value["signed_in"], false);
  }

  Reply in = client->call("dev_sign_in", {{"email", "Player@Velmarix.Local"}});
  ASSERT_TRUE(in.ok) << in << client->diagnostics();
  Reply session = client->call("session");
  ASSERT_TRUE(session.ok) << session;
  EXPECT_EQ(session.value["signed_in"], true);
  EXPECT_EQ(session.value["user"]["email"], local_service::kPlayerEmail);
  const std::string user = session.value["user"]["id"];
  Reply token = client->call("access_token");
  ASSERT_TRUE(token.ok && token.value.is_string()) << token;

  // The sign-in sent its event at once, under the account.
  auto logged = f.query("SELECT count(*) FROM events WHERE name = 'client.logged_in' AND user_id = ?", {user});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][0], "1");

  Reply out = client->call("sign_out");
  ASSERT_TRUE(out.ok) << out;
  EXPECT_EQ(client->call("session").value["signed_in"], false);
  EXPECT_EQ(client->call("access_token").value, nullptr);
  // The service revoked the session: the old token is refused.
  httplib::Client api(f.service().api_base());
  auto me = api.Get("/v1/me", {{"Authorization", "Bearer " + token.value.get<std::string>()}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 401);
  EXPECT_EQ(client->exit(), 0);
}

TEST(SignIn, BrowserSignInThroughTheServicePageSignsTheClientIn) {
  E2eFixture f;
  auto client = f.client("player");
  ASSERT_EQ(client->call("session").value["signed_in"], false);

  ASSERT_TRUE(client->call("sign_in").ok);
  auto opened = client->wait_opened_url(0);
  ASSERT_TRUE(opened) << client->diagnostics();
  EXPECT_TRUE(opened->starts_with(f.service().web_base() + "/auth/client?")) << *opened;
  BrowserVisit visit = play_browser(*opened, local_service::kCreatorEmail);
  // Back to the client's own listener on the loopback host, with the state
  // the client sent.
  EXPECT_TRUE(visit.location.starts_with("http://127.0.0.1:")) << visit.location;
  EXPECT_EQ(visit.landed, 200);
  auto changed = client->wait_event("session-changed", 0);
  ASSERT_TRUE(changed) << client->diagnostics();
  EXPECT_EQ(*changed, (json{{"ok", true}}));
  Reply session = client->call("session");
  EXPECT_EQ(session.value["signed_in"], true) << session;
  EXPECT_EQ(session.value["user"]["email"], local_service::kCreatorEmail);
  ASSERT_FALSE(session.value["user"]["studios"].empty());
  EXPECT_EQ(session.value["user"]["studios"][0]["name"], "Emberlight Games");

  // Signed out, a second sign-in that the user cancels on the page leaves
  // the client signed out and says so.
  ASSERT_TRUE(client->call("sign_out").ok);
  ASSERT_TRUE(client->call("sign_in").ok);
  auto again = client->wait_opened_url(1);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *opened);
  BrowserVisit cancelled = play_browser(*again, "value=\"cancel\"");
  EXPECT_TRUE(cancelled.location.starts_with("http://127.0.0.1:")) << cancelled.location;
  auto refused = client->wait_event("session-changed", 1);
  ASSERT_TRUE(refused) << client->diagnostics();
  EXPECT_EQ((*refused)["ok"], false) << *refused;
  EXPECT_EQ(client->call("session").value["signed_in"], false);
  EXPECT_EQ(client->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
