// Sandboxed plugins: the trace of a sandbox and its helper arguments.
#include "sandbox_settings.h"

#include <unistd.h>

#include "report/report.h"

namespace qxacs::isolation {
namespace {

// The helper's option for each part.
struct Grant {
  // A pointer to member, so one loop can read the same part out of whichever Sandbox it is given.
  SandboxPart Sandbox::*part;
  const char *option;
};

// Each option ends in '=' because helperArguments appends the value directly; the rows' order is
// the order of the arguments.
constexpr Grant kGrants[] = {
    {&Sandbox::network, "--network="},
    {&Sandbox::readable, "--readable="},
    {&Sandbox::writable, "--writable="},
    {&Sandbox::capabilities, "--capabilities="},
};

// "VALUE (KEY in FILE)", or `otherwise` when no file set it.
std::string givenBy(const SandboxPart &part, const char *key, const char *otherwise) {
  // The source decides, not the value: network holds "none" even when no file set it, and a key
  // set to an empty value still names its file.
  if (part.from.empty()) {
    return otherwise;
  }
  // A value "host" from a file F gives "host (isolated_network in F)".
  return (part.value.empty() ? std::string("nothing more") : part.value) + " (" + key + " in " +
         part.from + ")";
}

}  // namespace

void traceSandbox(const char *fileName, const Sandbox &sandbox, const std::string &user) {
  using trace::Status;
  trace::line(Status::Ok, "%s: sandboxed, as %s asks", fileName, sandbox.askedBy.c_str());
  // Only the exact value "host" drops the network namespace from the next line; the user namespace
  // is listed only when the effective user is not root.
  const bool hostNetwork = sandbox.network.value == "host";
  trace::line(Status::Ok, "%s: sandbox: namespaces of its own: PID, mount, IPC, UTS%s%s", fileName,
              hostNetwork ? "" : ", network", geteuid() != 0 ? ", user" : "");
  trace::line(Status::Ok, "%s: sandbox: network %s", fileName,
              givenBy(sandbox.network, "isolated_network", "none (the default)").c_str());
  trace::line(Status::Ok,
              "%s: sandbox: reads the system's libraries, locale data, its own directory, "
              "/dev/null, /dev/zero, /dev/urandom and its own /proc, and %s",
              fileName, givenBy(sandbox.readable, "isolated_readable", "nothing more").c_str());
  trace::line(Status::Ok, "%s: sandbox: writes its own empty /tmp, /dev/null and /dev/zero, and %s",
              fileName, givenBy(sandbox.writable, "isolated_writable", "nothing more").c_str());
  trace::line(Status::Ok, "%s: sandbox: capabilities %s, as %s", fileName,
              givenBy(sandbox.capabilities, "isolated_capabilities", "none").c_str(),
              user.empty() ? "the host's user" : user.c_str());
  trace::line(Status::Ok,
              "%s: sandbox: Landlock rules by path, a system-call filter (seccomp), no_new_privs",
              fileName);
}

std::vector<std::string> helperArguments(const Sandbox &sandbox) {
  std::vector<std::string> args;
  // Parts that were set are not passed on while the sandbox itself is off.
  if (!sandbox.on) {
    return args;
  }
  args.emplace_back("--sandbox");
  for (const Grant &grant : kGrants) {
    // Empty values are passed too, so a sandbox with nothing else set gives --sandbox,
    // --network=none, --readable=, --writable= and --capabilities=.
    args.push_back(grant.option + (sandbox.*grant.part).value);
  }
  return args;
}

}  // namespace qxacs::isolation
