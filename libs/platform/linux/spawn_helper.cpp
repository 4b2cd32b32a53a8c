/*
 * Starts a program found on PATH with posix_spawnp and the process's environment, closing every
 * descriptor from 3 up in the child.
 */
#include "platform/linux/spawn_helper.hpp"

#include <spawn.h>

extern char** environ;

namespace velmarix::platform {

int spawn_helper(pid_t* pid, const char* program, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = ::posix_spawnp(pid, program, &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace velmarix::platform
