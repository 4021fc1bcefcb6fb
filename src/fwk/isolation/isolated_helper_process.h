// Isolated plugins: starting and ending the helper process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "files/files.h"

namespace qxacs::isolation {

// How long an ending helper may take to report and go.
inline constexpr std::chrono::milliseconds kEndingGrace{2000};

struct Helper {
  pid_t pid = -1;
  int pidfd = -1;
  int call = -1;
  int control = -1;
  pid_t owner = 0;        // the process that started it
  bool hostPipe = false;  // told of the host's end by its pipe (no pidfd_open)

  bool running() const { return call >= 0; }
};

// Starts the helper for the checked plugin file (found at `path`), with
// the host's pidfd; "" or why not.
// `extra`: arguments after the others (the sandbox's).
std::string spawnHelper(const trusted_path::Opened &file, const std::string &path,
                        const std::string &user, const std::vector<std::string> &extra,
                        Helper *out);

// Ends a helper: it goes when its sockets reach their end, which the
// process that started it brings about also while a child it forked still
// holds copies. Only that process waits for it, by its pidfd alone.
void stopHelper(Helper &helper);

}  // namespace qxacs::isolation
