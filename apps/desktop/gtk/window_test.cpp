// The real executable in a real window: under Xvfb, with HOME and the XDG
// folders in a fresh temporary folder and hardware acceleration off, the
// client runs its in-window self-check (--self-test): the page drives the
// bridge, a second start hands over a game link, and the window is captured.
// This test reads the report and looks at the capture itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include "gtk/testing/client_env.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::desktop {
namespace {

using platform::testing::slurp;
using testing::quoted;

// Runs `script` with the client's hermetic environment in the variables
// ENV (an env(1) prefix) and CLIENT; its exit status.
int run_script(const std::filesystem::path& home, const std::string& script) {
  std::filesystem::create_directories(home / "run");
  std::ostringstream cmd;
  cmd << "cd " << quoted(home.string()) << " && ENV=" << quoted(testing::client_env(home))
      << " CLIENT=" << quoted(VELMARIX_DESKTOP_EXE) << " sh -c " << quoted(script) << " > "
      << quoted((home / "client.log").string()) << " 2>&1";
  int status = std::system(cmd.str().c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowTest, the_page_drives_the_bridge_in_a_real_window) {
  platform::testing::TempDir home;
  std::filesystem::path out = home.path() / "out";
  std::filesystem::create_directories(out);
  // The first start runs the self-check and listens for game links; a second
  // start hands its link over and ends at once, without a display. Links whose
  // bytes are not UTF-8 come first: the running client ignores them and still
  // takes the good one.
  int status = run_script(home.path(), R"SH(
    $ENV timeout 900 xvfb-run -a -s "-screen 0 1400x900x24" "$CLIENT" --self-test out --expect-link lantern-drift &
    first=$!
    i=0
    while [ ! -f out/listening ] && [ $i -lt 9000 ]; do sleep 0.1; i=$((i+1)); done
    $ENV timeout 300 "$CLIENT" "$(printf 'velmarix://game/\377')" > bad.log 2>&1
    $ENV timeout 300 "$CLIENT" "$(printf 'velmarix://game/x?claim=\303\050')" >> bad.log 2>&1
    $ENV timeout 300 "$CLIENT" velmarix://game/lantern-drift?claim=Ab_9 > second.log 2>&1
    echo $? > out/second.status
    wait $first
  )SH");
  std::string log = slurp(home.path() / "client.log");
  nlohmann::json report = nlohmann::json::parse(slurp(out / "report.json"), nullptr, false);
  ASSERT_TRUE(report.is_object()) << "no report; client said:\n" << log;
  for (const char* check : {"bridge_present", "no_handler_in_page_world", "window_size", "app_info", "installs",
                            "event_round_trip", "window_close_refused", "unknown_command_refused",
                            "cross_origin_frame_refused", "launch_animation_ended", "deep_link_from_second_start"}) {
    EXPECT_TRUE(report["checks"][check].value("ok", false)) << check << ": " << report["checks"][check].dump();
  }
  EXPECT_EQ(report["checks"]["app_info"]["detail"]["version"], "0.2.3");
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(slurp(out / "second.status"), "0\n") << slurp(home.path() / "second.log");

  // The capture: the whole window, not blank, on the page's own background.
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file((out / "window.png").c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "");
  int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 760);
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::map<std::uint32_t, int> colours;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours[(p[0] << 16) | (p[1] << 8) | p[2]]++;
    }
  }
  auto most = std::max_element(colours.begin(), colours.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  // The interface's background colour (#17120F) covers most of the window.
  EXPECT_EQ(most->first, 0x17120Fu);
  EXPECT_GT(most->second, width * height / 2);
  EXPECT_GT(colours.size(), 50u) << "the window looks blank";
  g_object_unref(shot);
}

}  // namespace
}  // namespace velmarix::desktop
