// Sandboxed plugins: what the keys of the provider file asked of a
// sandbox (read with the marks, isolated_marks.cpp), and how it reaches
// the helper.
//
// A plugin is sandboxed when `isolated_sandbox` (1, yes, true or on) is in
// its section of any provider file, or its name is in QXA_SANDBOX; like
// `isolated`, marks only add up, and a sandboxed plugin is isolated. For
// `isolated_network`, `isolated_readable`, `isolated_writable` and
// `isolated_capabilities` the first file that holds the key answers. The
// helper judges the values (an unknown capability, a missing path, a
// network other than none or host fails the load); the host only reads
// and passes them.
#pragma once

#include <string>
#include <vector>

namespace qxacs::isolation {

// One part of the sandbox: its value and the file or setting it came from
// (empty when nothing set it).
struct SandboxPart {
  std::string value;
  std::string from;
};

struct Sandbox {
  bool on = false;
  std::string askedBy;  // the file or setting that turned it on
  SandboxPart network{"none", ""};
  SandboxPart readable;
  SandboxPart writable;
  SandboxPart capabilities;
};

// Trace lines for a plugin loaded sandboxed: each part in effect and the
// file or setting that asked for it.
void traceSandbox(const char *fileName, const Sandbox &sandbox, const std::string &user);

// The helper's arguments that carry the sandbox; none when it is off.
std::vector<std::string> helperArguments(const Sandbox &sandbox);

}  // namespace qxacs::isolation
