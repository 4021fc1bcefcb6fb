// Isolated plugins: a plugin library that runs in a helper process of its
// own, behind the same framework calls as one loaded into the host.
//
// Marking. A plugin is isolated when any of these marks it:
//   - the key `isolated` with the value 1, yes, true or on (any case) in
//     a section of the plugin (see config/plugin_names.h: [name], or any
//     case of it, as the installation check finds it) of the provider
//     file qxprv32.ini in the configuration directory, or of any of its
//     drop-in files qxprv32.d/*.ini;
//   - its name, in any case, in the setting QXA_ISOLATE, a list of names
//     separated by commas, colons or blanks.
// Marks only add up: no value anywhere takes back a mark set elsewhere.
// The same section may hold `isolated_deadline` (seconds, fractions
// allowed, default 30) and `isolated_user` (a user name; the helper runs
// as that user, which needs a host running as root); the first file that
// holds one answers, as for every key of the provider file. A file that
// could hold marks but cannot be read, or is refused, fails every load
// (isolated_marks.h): a mark is never taken for missing.
//
// What the framework does for an isolated plugin, behind FWKLibLoad,
// FWKLibLinkToExportFN and FWKLibUnLoad:
//   - the load checks the file in the host as for any plugin, and starts
//     the helper <libdir>/qxa/qxadb-plugin-helper beside the framework
//     library, which loads the checked file through its descriptor;
//   - each link asks the helper whether the plugin exports the name and
//     returns a forwarding entry point of the framework, or null;
//   - a forwarded send copies the vector to the helper and returns a copy
//     of the response that the framework allocated (null stays null); the
//     forwarded free releases that copy; the helper frees the plugin's own
//     response right after sending it, with the plugin's free entry point
//     of the same width;
//   - calls from several threads to one plugin take turns: the helper runs
//     one call at a time, as one thread, so a deadline belongs to one call
//     and a fault to the call that met it; a call waits for the one before
//     it, up to that call's deadline;
//   - a helper that dies, a call past its deadline (which holds for the
//     whole call: the sending of the request, also to a helper that reads
//     no more, and the whole answer), or any frame that is not the answer
//     the call expects (an answer over 1 GiB, a wide one of an odd size,
//     one of the wrong kind, a frame of another kind or none, a text over
//     64 KiB, none of which is allocated; an answer numbered or marked for
//     another call) fails the call at once with its entry point's failure
//     value (null; 7 for rights) and a reason;
//     the next call starts a new helper. After the second, third and
//     fourth fault in a row the restart waits 50, 100 and 200 ms and calls
//     fail at once meanwhile; the fifth quarantines the plugin in this
//     process until its file, found again by the plugin search, is
//     another file (device, inode, size, modification or change time).
//     A helper whose call socket closes is given 2 s to report how the
//     plugin ended, whatever the call's deadline.
//   - isolation contains a plugin's faults, not a hostile plugin: a helper
//     of the host's user may trace or signal the host (see
//     docs/isolation.md).
//   - the unload ends the helper and every process below it.
//
// The helper program's place is fixed when this library is loaded; each
// start judges it as a plugin file, every directory above it too, and
// runs it through the descriptor judged (isolated_helper_process.cpp).
// It starts with the host's CPU affinity and nothing else of its
// state: of the environment only PATH, LANG, LANGUAGE, LC_*, TZ and the
// sanitizers' ASAN_, UBSAN_, LSAN_ and TSAN_OPTIONS; standard input and
// output on /dev/null, standard error the host's (a relay of its lines,
// for a helper of another user); no other descriptor but its own; every
// signal at its default and none blocked; a session of its own;
// no_new_privs. It is not ended by a signal when the host ends: it ends
// when its sockets reach their end or the host's pidfd (without
// pidfd_open: a pipe) says the host is gone. The host keeps no SIGCHLD
// handler and changes no signal of its own; it waits for its helper by
// the helper's pidfd only (without pidfd_open: by its pid, once its
// control socket has closed).
//
// One forwarding entry point of each kind (8-bit send, wide send, rights,
// destroy) comes from a fixed table of kForwarders, taken at the load: one
// more isolated plugin loaded at once fails its load with a reason.
//
// The internal interface, for the framework's library calls and the front
// end's display. Every function is safe from any thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "config/settings.h"
#include "isolated_marks.h"
#include "qxacs.h"

namespace qxacs::isolation {

// A plugin file as the host checked it: its descriptor, the descriptor
// (O_PATH) of the directory that really holds it, its entry there, and
// the path the search checked. Closes its descriptors when it goes.
struct CheckedFile {
  int fd = -1;
  int dirFd = -1;
  std::string name;
  std::string path;

  CheckedFile() = default;
  CheckedFile(CheckedFile &&other) noexcept;
  CheckedFile &operator=(CheckedFile &&other) noexcept;
  CheckedFile(const CheckedFile &) = delete;
  CheckedFile &operator=(const CheckedFile &) = delete;
  ~CheckedFile();
};

// Loads the checked plugin file in a new helper with the settings its
// marks gave: true with the record filled, or false with the thread's
// reason.
bool load(FWKLibHandle *library, const char *fileName, CheckedFile file, const Settings &settings);

// The mark of a record that holds an isolated plugin: the top bit of its
// link count, which no count reaches.
inline constexpr uintptr_t kIsolatedMark = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1);

// Whether the record holds an isolated plugin.
bool holds(const FWKLibHandle *library);

// The forwarding entry point for `exportName`, or null with the reason
// (the plugin lacks it, or it is no entry point of the plugin interface).
void *link(FWKLibHandle *library, const char *exportName);

// Ends the helper and clears the record.
void unload(FWKLibHandle *library);

// The plugin file's path, for the trace.
const char *pathOf(const FWKLibHandle *library);

// The number of forwarding entry points of each kind: the number of
// isolated plugins that one process can have loaded at once.
inline constexpr size_t kForwarders = 128;

}  // namespace qxacs::isolation

namespace qxacs {

// From the library loader: the plugin file `fileName` in the first plugin
// directory that holds it, checked as every plugin file is; false with the
// reason when there is none or it was refused. `now`: the settings of
// the load.
bool openPluginFile(const char *fileName, const LoadSettings &now, isolation::CheckedFile *file);

}  // namespace qxacs
