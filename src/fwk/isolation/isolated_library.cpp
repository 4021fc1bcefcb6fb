// Isolated plugins: the isolated backend, loading a plugin, linking its
// exports and unloading it, and the helper's start.
#include "isolated_library.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "isolated_fork.h"
#include "isolation.h"
#include "report/report.h"

namespace qxacs::isolation {

using std::chrono::milliseconds;

namespace {

// The plugin file in the first plugin directory that holds it, checked
// as every plugin file is; false with the reason when there is none or it
// was refused.
bool findPluginFile(const char *fileName, const LoadSettings &settings,
                    plugin_search::Found *found) {
  const std::vector<std::string_view> dirs = pluginDirs(settings);
  *found = plugin_search::find(fileName, dirs);
  if (found->outcome == plugin_search::Outcome::kNotInDirs) {
    std::string where;
    for (const std::string_view dir : dirs) {
      where.append(where.empty() ? "" : ", ").append(dir);
    }
    reason::fail("%s: not found in %s (an isolated plugin loads from these directories only)",
                 fileName, where.c_str());
    return false;
  }
  return found->outcome == plugin_search::Outcome::kChecked;
}

}  // namespace

// ---- Library -----------------------------------------------------------

Library::Library(std::string fileName, plugin_search::Found file, Settings settings)
    : backend::Loaded{nullptr},
      fileName_(std::move(fileName)),
      name_(names::pluginOfFile(fileName_)),
      loadedPath_(file.path),
      file_(std::move(file)),
      id_(identityOf(file_.file.st)),
      settings_(std::move(settings)) {}

Library::~Library() {
  unbindAll(forwarders_);
  stopHelper(helper_);
}

void Library::release(Library *library) {
  bool last = false;
  {
    std::lock_guard lock(gBindMutex);
    last = --library->users_ == 0;
  }
  if (last) {
    delete library;
  }
}

bool Library::start() {
  std::lock_guard lock(mutex_);
  return mayStart() && startHelper("while loading " + fileName_);
}

// Restarts are held back after faults, and refused in quarantine, while
// the plugin search finds the file that faulted.
bool Library::mayStart() {
  std::lock_guard lock(gHealthMutex);
  const Health &health = healthOf(file_.path, id_);
  if (health.quarantined) {
    reason::fail("%s", health.lastFault.c_str());
    return false;
  }
  const auto wait = std::chrono::ceil<milliseconds>(health.notBefore - now());
  if (wait.count() > 0) {
    reason::fail("%s; restarts held back for %lld ms after %d faults in a row",
                 health.lastFault.c_str(), static_cast<long long>(wait.count()), health.faults);
    return false;
  }
  return true;
}

// Each restart takes the file through the plugin search and its checks
// again, with the settings of its own moment: an updated plugin is the
// one that runs, and another file than the one that faulted starts anew.
bool Library::findAgain() {
  plugin_search::Found found;
  if (!findPluginFile(fileName_.c_str(), loadSettings(), &found)) {
    return false;
  }
  file_ = std::move(found);
  id_ = identityOf(file_.file.st);
  return true;
}

// A forked host's child: its parent's helper is not its own. Its copies
// of the sockets are closed, not shut down, which would end the parent's.
void Library::forgetHelper() {
  for (int *fd : {&helper_.call, &helper_.control, &helper_.pidfd}) {
    closeFd(*fd);
  }
  helper_ = Helper{};
  lastAnswered_.clear();
}

// In a forked child, as its only thread: a call that another thread of
// the parent was in has no thread here, and its helper is the parent's.
void Library::afterFork() {
  mutex_.renew();
  socketMutex_.renew();
  inStart_ = inEnd_ = 0;
  forgetHelper();
}

bool Library::ensureHelper(const std::string &during) {
  if (helper_.owner != 0 && helper_.owner != getpid()) {
    forgetHelper();  // a child made without the fork handlers
  }
  return helper_.running() || (findAgain() && mayStart() && startHelper(during));
}

bool Library::startHelper(const std::string &during) {
  inStart_ = inEnd_ = 0;
  calls_ = 0;
  Helper started;
  const std::string why = spawnHelper(file_.file, file_.path, settings_.user,
                                      helperArguments(settings_.sandbox), &started);
  if (!why.empty()) {
    reason::fail("plugin %s: its helper process did not start: %s", name_.c_str(), why.c_str());
    return false;
  }
  {
    std::lock_guard lock(socketMutex_);
    helper_ = started;
  }
  const Clock::time_point deadline = Clock::now() + settings_.deadline;
  limitWait(deadline);
  Header header{};
  Wait how = receive(&header, deadline);
  std::string text;
  if (how == Wait::kOk) {
    how = receivePayload(header, &text, deadline);
  }
  if (how != Wait::kOk) {
    fault(during, how, text);
    return false;
  }
  if (header.op != Op::kReady) {
    endHelper();
    reason::fail("%s: %s", fileName_.c_str(), text.c_str());
    return false;
  }
  return relink();
}

// The helper's descriptors leave helper_ under the lock that the unload
// takes to shut them down, so that it never reaches a number reused.
void Library::endHelper() {
  Helper ending;
  {
    std::lock_guard lock(socketMutex_);
    ending = std::exchange(helper_, Helper{});
  }
  stopHelper(ending);
}

void Library::unload() {
  unloaded_ = true;
  unbindAll(forwarders_);
  std::lock_guard lock(socketMutex_);
  if (helper_.call >= 0 && helper_.owner == getpid()) {
    shutdown(helper_.call, SHUT_RDWR);
  }
}

// A new helper links what the last one had linked, in the same order.
bool Library::relink() {
  for (Link &link : links_) {
    if (!link.forwarded) {
      continue;
    }
    std::string missing;
    if (!linkRemote(link, &missing)) {
      if (!helper_.running()) {
        return false;
      }
      link.remote = kNoLink;
    }
  }
  return true;
}

// Asks the helper for the export; false with `missing` set when the
// plugin lacks it, false with the helper stopped after a fault.
bool Library::linkRemote(Link &link, std::string *missing) {
  const std::string during = "while linking " + link.name;
  if (!sendFrame(helper_.call, Op::kLink, 0, link.name.data(), link.name.size())) {
    fault(during, Wait::kGone);
    return false;
  }
  const Clock::time_point deadline = Clock::now() + settings_.deadline;
  Header header{};
  Wait how = receive(&header, deadline);
  if (how == Wait::kOk) {
    how = receivePayload(header, missing, deadline);
  }
  if (how == Wait::kOk && header.op != Op::kLinked) {
    how = Wait::kBroken;
    *missing = "a frame of another kind where a link was asked";
  }
  if (how != Wait::kOk) {
    fault(during, how, *missing);
    return false;
  }
  link.remote = header.arg;
  return header.arg != kNoLink;
}

void *Library::link(const char *exportName) {
  std::lock_guard lock(mutex_);
  const EntryShape *row = shapeOf(exportName);
  if (row == nullptr) {
    reason::answeredNo(
        "%s: %s: no entry point of the plugin interface, which an isolated plugin offers",
        fileName_.c_str(), exportName);
    return nullptr;
  }
  if (!ensureHelper(std::string("while linking ") + exportName)) {
    return nullptr;
  }
  Link &link = links_.emplace_back(Link{exportName, row->shape, kNoLink, false});
  std::string missing;
  if (!linkRemote(link, &missing)) {
    links_.pop_back();
    if (helper_.running()) {
      reason::answeredNo("%s", missing.c_str());
    }
    return nullptr;
  }
  if (row->shape == Shape::kFree8) {
    return reinterpret_cast<void *>(&free8);
  }
  if (row->shape == Shape::kFreeW) {
    return reinterpret_cast<void *>(&freeW);
  }
  Forwarder *forwarder = bindForwarder(row->shape, this, links_.size() - 1);
  if (forwarder == nullptr) {
    links_.pop_back();
    reason::fail("%s: no memory for a forwarding entry point", exportName);
    return nullptr;
  }
  keepBound(forwarders_, forwarder);
  link.forwarded = true;
  return entryOf(forwarder);
}

namespace {

void *linkIn(backend::Loaded *loaded, const char *exportName) {
  return static_cast<Library *>(loaded)->link(exportName);
}

void unloadIn(backend::Loaded *loaded) {
  auto *library = static_cast<Library *>(loaded);
  drop(library);
  library->unload();
  Library::release(library);
}

std::string fileIn(const backend::Loaded *loaded) {
  return static_cast<const Library *>(loaded)->loadedPath();
}

constexpr backend::Ops kOps = {true, &linkIn, &unloadIn, &fileIn, false};
constexpr backend::Ops kSandboxedOps = {true, &linkIn, &unloadIn, &fileIn, true};

}  // namespace

backend::Loaded *load(const char *fileName, const LoadSettings &settings, const Settings &marks) {
  plugin_search::Found found;
  if (!findPluginFile(fileName, settings, &found)) {
    return nullptr;
  }
  auto *library = new (std::nothrow) Library(fileName, std::move(found), marks);
  if (library == nullptr) {
    reason::fail("%s: no memory for its record", fileName);
    return nullptr;
  }
  library->ops = marks.sandbox.on ? &kSandboxedOps : &kOps;
  keep(library);
  if (!library->start()) {
    drop(library);
    Library::release(library);
    return nullptr;
  }
  if (trace::on()) {
    if (marks.sandbox.on) {
      traceSandbox(fileName, marks.sandbox, marks.user);
    }
    trace::line(trace::Status::Ok, "%s: loaded %s in a helper process", fileName,
                library->loadedPath().c_str());
  }
  return library;
}

}  // namespace qxacs::isolation
