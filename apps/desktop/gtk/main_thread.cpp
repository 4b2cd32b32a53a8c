#include "gtk/main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace velmarix::desktop {

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception cannot cross the C event loop: it would end the
        // process. One piece of work that fails takes nothing else with it.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "velmarix: work on the event loop failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "velmarix: work on the event loop failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmarix::desktop
