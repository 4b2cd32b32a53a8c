#include "platform/processors.hpp"

#include <sched.h>
#include <unistd.h>

namespace velmarix::platform {

unsigned logical_processor_count() {
  // A process confined to fewer processors (taskset, a container's cpuset)
  // gains nothing from more threads than it may run at once.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

}  // namespace velmarix::platform
