/*
 * Names the calling thread, cut to 15 bytes to leave room for the terminating NUL.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace velmarix::platform {

void set_current_thread_name(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace velmarix::platform
