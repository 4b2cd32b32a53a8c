/*
 * Runs decide_navigation over a table of addresses, navigation kinds and gestures, and checks
 * which main-frame addresses sender_allowed accepts.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

namespace velmarix::desktop {
namespace {

TEST(NavigationTest, the_view_stays_on_the_embedded_origin) {
  using K = NavigationKind;
  using D = NavigationDecision;
  struct Case {
    const char* uri;
    K kind;
    bool gesture;
    D decision;
  };
  // Each row reads: address, kind, whether the user made a gesture, and the expected decision. The
  // look-alike hosts fail because the character after localhost is '.' or '@'. A new window is
  // never allowed because only NavigationKind::Navigation can yield Allow, but a clicked web
  // address still opens in the browser.
  const Case cases[] = {
      {"velmarix-app://localhost/index.html", K::Navigation, false, D::Allow},
      {"velmarix-app://localhost/#/library", K::Navigation, true, D::Allow},
      {"velmarix-app://localhost", K::Navigation, false, D::Allow},
      {"velmarix-app://localhost.evil/index.html", K::Navigation, false, D::Refuse},
      {"velmarix-app://localhost@evil/", K::Navigation, false, D::Refuse},
      {"velmarix-app://other/index.html", K::Navigation, false, D::Refuse},
      // A web link the user clicked opens in the browser; a script's own
      // redirect goes nowhere.
      {"https://store.example/game/x", K::Navigation, true, D::OpenInBrowser},
      {"https://store.example/game/x", K::Navigation, false, D::Refuse},
      {"http://127.0.0.1:3000/", K::Navigation, true, D::OpenInBrowser},
      // A file dropped on the window, and other schemes, never load.
      {"file:///home/player/Downloads/game.zip", K::Navigation, true, D::Refuse},
      {"about:blank", K::Navigation, false, D::Refuse},
      {"data:text/html,<p>x</p>", K::Navigation, true, D::Refuse},
      {"javascript:alert(1)", K::Navigation, true, D::Refuse},
      {"velmarix://game/x", K::Navigation, true, D::Refuse},
      // No second window, not even of our own origin.
      {"velmarix-app://localhost/index.html", K::NewWindow, true, D::Refuse},
      {"https://store.example/", K::NewWindow, true, D::OpenInBrowser},
      {"https://store.example/", K::NewWindow, false, D::Refuse},
  };
  for (const auto& c : cases) {
    // Puts the row's address into any failure report.
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture), c.decision);
  }
}

TEST(NavigationTest, only_the_embedded_main_document_may_call_the_back_end) {
  EXPECT_TRUE(sender_allowed("velmarix-app://localhost/index.html"));
  EXPECT_TRUE(sender_allowed("velmarix-app://localhost/?x#/store"));
  // Refused because the character after localhost is '.', not the start of a path, query or
  // fragment.
  EXPECT_FALSE(sender_allowed("velmarix-app://localhost.evil/"));
  EXPECT_FALSE(sender_allowed("velmarix-app://other/index.html"));
  // Same host and path under another scheme, so not the embedded origin.
  EXPECT_FALSE(sender_allowed("https://localhost/index.html"));
  EXPECT_FALSE(sender_allowed("about:blank"));
  EXPECT_FALSE(sender_allowed(""));
}

}  // namespace
}  // namespace velmarix::desktop
