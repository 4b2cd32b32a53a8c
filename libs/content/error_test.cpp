/*
 * Pins the exact message() text of each variant, shows that Io alone has a cause, and checks that
 * non-UTF-8 path bytes are replaced. It also checks the variant numbering and the debug form.
 */
#include "content/error.hpp"

#include <gtest/gtest.h>

namespace velmarix::content {
namespace {

using E = DepotError;

TEST(DepotError, messages_follow_their_templates_exactly) {
  struct Case {
    DepotError error;
    std::string text;
  };
  const Case cases[] = {
      {E::InvalidPath{"a/b\\c", "bad"}, "invalid path `a/b\\c`: bad"},
      {invalid_manifest_error(""), "invalid manifest: "},
      {E::Signature{"unknown key"}, "signature rejected: unknown key"},
      {integrity_error("x"), "integrity check failed: x"},
      {E::NoSpace{1048576, 0}, "not enough free space: 1048576 bytes needed, 0 available"},
      {E::NotInstalled{"/games/a"}, "no installation found in /games/a"},
      {E::RefusedLocation{"/usr", "system folder"}, "refused install location /usr: system folder"},
      {E::Cancelled{}, "operation cancelled"},
      {E::Store{"gone"}, "chunk store error: gone"},
      {E::Auth{"expired"}, "authentication required: expired"},
      {E::Network{"timeout"}, "network error: timeout"},
      {E::Server{404, "not_found", ""}, "server refused the request (404 not_found): "},
      {E::Other{"just this"}, "just this"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(DepotError, io_shows_path_and_os_text_and_is_the_only_variant_with_a_cause) {
  // Io is tested apart because its text ends in the OS's own message for the error code.
  auto e = io_error("/tmp/x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.kind(), E::Kind::Io);
  EXPECT_EQ(e.message(), "i/o error on /tmp/x: No such file or directory");
  ASSERT_TRUE(e.cause().has_value());
  EXPECT_FALSE(DepotError(E::Other{"a"}).cause().has_value());
  EXPECT_FALSE(DepotError(E::Server{500, "c", "m"}).cause().has_value());
}

TEST(DepotError, path_bytes_that_are_not_utf8_are_replaced) {
  // The lone 0xff byte is not UTF-8 and becomes EF BF BD, the UTF-8 form of U+FFFD, while the
  // bytes around it stay as they are.
  DepotError e = E::NotInstalled{std::filesystem::path(std::string("/g/a\xff") + "b")};
  EXPECT_EQ(e.message(),
            "no installation found in /g/a\xef\xbf\xbd"
            "b");
}

TEST(DepotError, variant_numbers_and_debug_form) {
  // Other is the last alternative, at index 13, which is the number kind() casts to Kind::Other.
  EXPECT_EQ(DepotError(E::Other{}).value.index(), 13u);
  EXPECT_EQ(DepotError(E::Cancelled{}).debug(), "Cancelled");
  EXPECT_EQ(DepotError(E::NoSpace{1, 2}).debug(), "NoSpace { needed: 1, available: 2 }");
  // Unlike message(), debug() escapes the quote inside the text.
  EXPECT_EQ(DepotError(E::Store{"a\"b"}).debug(), "Store(\"a\\\"b\")");
}

}  // namespace
}  // namespace velmarix::content
