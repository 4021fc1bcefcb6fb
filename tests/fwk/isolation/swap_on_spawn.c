/* LD_PRELOAD shim: renames SWAP_FROM over SWAP_TO right before the host
 * spawns a process, as someone who could write the directory could do
 * between a check of a program and its start. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*Spawn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                     const posix_spawnattr_t *, char *const[], char *const[]);

__attribute__((visibility("default"))) int posix_spawn(pid_t *pid, const char *path,
                                                       const posix_spawn_file_actions_t *actions,
                                                       const posix_spawnattr_t *attr,
                                                       char *const argv[], char *const envp[]) {
  const char *from = getenv("SWAP_FROM");
  const char *to = getenv("SWAP_TO");
  if (from != NULL && to != NULL) {
    (void)rename(from, to);
  }
  const Spawn real = (Spawn)dlsym(RTLD_NEXT, "posix_spawn");
  return real(pid, path, actions, attr, argv, envp);
}
