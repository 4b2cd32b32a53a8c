/*
 * Polls a GTK window every 5 ms until a sampled pixel differs from the given background colour,
 * then passes the time it was first seen to the callback. The heap-allocated Watch belongs to the
 * timeout source and is deleted once content is seen.
 */
#include "gtk/first_content.hpp"

namespace velmarix::desktop {
namespace {

struct Watch {
  GtkWidget* window;
  unsigned background;
  std::function<void(std::chrono::steady_clock::time_point)> seen;
};

bool differs(GdkWindow* gdk, int x, int y, unsigned background) {
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk, x, y, 1, 1);
  if (pixel == nullptr) return false;
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  // Packs the first three channels as 0xRRGGBB to match the form of the background value.
  unsigned rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(pixel);
  return rgb != background;
}

gboolean poll(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GdkWindow* gdk = gtk_widget_get_window(watch->window);
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return G_SOURCE_CONTINUE;
  int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
  // The centre and the quarter points: the page's panel covers them once it paints.
  const int points[][2] = {{w / 2, h / 2}, {w / 4, h / 4}, {3 * w / 4, 3 * h / 4}, {w / 4, 3 * h / 4}};
  for (const auto& pt : points) {
    if (differs(gdk, pt[0], pt[1], watch->background)) {
      auto now = std::chrono::steady_clock::now();
      // The callback is moved out before the Watch is deleted, so it can run after that memory is
      // gone.
      auto seen = std::move(watch->seen);
      delete watch;
      seen(now);
      return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_first_content(GtkWidget* window, unsigned background_rgb,
                         std::function<void(std::chrono::steady_clock::time_point)> seen) {
  g_timeout_add(5, poll, new Watch{window, background_rgb, std::move(seen)});
}

}  // namespace velmarix::desktop
