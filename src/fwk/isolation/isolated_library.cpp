// Isolated plugins: the host's side, behind FWKLibLoad, FWKLibLinkToExportFN
// and FWKLibUnLoad: loading one, linking its exports and unloading it.
#include "isolated_library.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "isolated_fork.h"
#include "isolation.h"
#include "report/reason.h"

namespace qxacs::isolation {

using std::chrono::milliseconds;

// ---- Library -----------------------------------------------------------

Library::~Library() {
  for (const Link &link : links_) {
    if (link.binding != nullptr) {
      unbind(boundKind(link.shape), link.forwarder);
    }
  }
  releaseReserved();
  stopHelper(helper_);
}

// One forwarder of each kind, taken at the load: a plugin beyond the
// table's size fails its load, not a link that the layer would take for
// an export the plugin lacks.
bool Library::reserve() {
  for (int kind = 0; kind < kBoundKinds; ++kind) {
    Reserved &r = reserved_[kind];
    r.binding = std::make_unique<Binding>(Binding{this, SIZE_MAX});
    r.slot = bind(kind, r.binding.get());
    if (r.slot < 0) {
      releaseReserved();
      reason::fail("%s: more than %zu isolated plugins loaded at once", fileName_.c_str(),
                   kForwarders);
      return false;
    }
  }
  return true;
}

void Library::releaseReserved() {
  for (int kind = 0; kind < kBoundKinds; ++kind) {
    if (reserved_[kind].slot >= 0) {
      unbind(kind, reserved_[kind].slot);
      reserved_[kind].slot = -1;
    }
  }
}

bool Library::start() {
  std::lock_guard lock(mutex_);
  return reserve() && mayStart() && startHelper("while loading " + fileName_);
}

// Restarts are held back after faults, and refused in quarantine until
// the plugin search finds another file.
bool Library::mayStart() {
  std::lock_guard lock(gHealthMutex);
  Health &health = gHealth[file_.path];
  if (health.quarantined) {
    if (!refind(health)) {
      reason::fail("%s", health.lastFault.c_str());
      return false;
    }
    return true;
  }
  const auto wait = std::chrono::ceil<milliseconds>(health.notBefore - Clock::now());
  if (wait.count() > 0) {
    reason::fail("%s; restarts held back for %lld ms after %d faults in a row",
                 health.lastFault.c_str(), static_cast<long long>(wait.count()), health.faults);
    return false;
  }
  return true;
}

bool Library::refind(Health &health) {
  CheckedFile file;
  // A later search, with the settings of its own moment.
  if (!openPluginFile(fileName_.c_str(), loadSettings(), &file)) {
    return false;
  }
  const FileId found = idOf(file.fd);
  if (file.path == file_.path && found == health.file) {
    return false;
  }
  health = Health{};
  file_ = std::move(file);
  id_ = found;
  return true;
}

// A forked host's child: its parent's helper is not its own. Its copies
// of the sockets are closed, not shut down, which would end the parent's.
void Library::forgetHelper() {
  for (int *fd : {&helper_.call, &helper_.control, &helper_.pidfd}) {
    closeIf(*fd);
  }
  helper_ = Helper{};
  lastAnswered_.clear();
}

// In a forked child, as its only thread: a call that another thread of
// the parent was in has no thread here, and its helper is the parent's.
void Library::afterFork() {
  mutex_.renew();
  inStart_ = inEnd_ = 0;
  forgetHelper();
}

bool Library::ensureHelper(const std::string &during) {
  if (helper_.owner != 0 && helper_.owner != getpid()) {
    forgetHelper();  // a child made without the fork handlers
  }
  return helper_.running() || (mayStart() && startHelper(during));
}

bool Library::startHelper(const std::string &during) {
  inStart_ = inEnd_ = 0;
  calls_ = 0;
  const std::string why = spawnHelper(file_, settings_.user, &helper_);
  if (!why.empty()) {
    reason::fail("plugin %s: its helper process did not start: %s", name_.c_str(), why.c_str());
    return false;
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
    stopHelper(helper_);
    reason::fail("%s: %s", fileName_.c_str(), text.c_str());
    return false;
  }
  return relink();
}

// A new helper links what the last one had linked, in the same order.
bool Library::relink() {
  for (Link &link : links_) {
    if (link.forwarder < 0) {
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
    reason::no("%s: %s: no entry point of the plugin interface, which an isolated plugin offers",
               fileName_.c_str(), exportName);
    return nullptr;
  }
  if (!ensureHelper(std::string("while linking ") + exportName)) {
    return nullptr;
  }
  Link &link = links_.emplace_back(Link{exportName, row->shape, kNoLink, -1, nullptr});
  std::string missing;
  if (!linkRemote(link, &missing)) {
    links_.pop_back();
    if (helper_.running()) {
      reason::no("%s", missing.c_str());
    }
    return nullptr;
  }
  if (row->shape == Shape::kFree8) {
    return reinterpret_cast<void *>(&free8);
  }
  if (row->shape == Shape::kFreeW) {
    return reinterpret_cast<void *>(&freeW);
  }
  const int kind = boundKind(row->shape);
  if (Reserved &r = reserved_[kind]; r.slot >= 0 && r.binding->link == SIZE_MAX) {
    r.binding->link = links_.size() - 1;
    link.forwarder = r.slot;
  } else {
    // A second export of one kind: a forwarder of its own, if one is free.
    link.binding = std::make_unique<Binding>(Binding{this, links_.size() - 1});
    link.forwarder = bind(kind, link.binding.get());
    if (link.forwarder < 0) {
      links_.pop_back();
      reason::fail("%s: more than %zu isolated entry points of its kind linked at once", exportName,
                   kForwarders);
      return nullptr;
    }
  }
  return kForwarderTable[kind][link.forwarder];
}

namespace {

Library *libraryOf(const FWKLibHandle *library) { return static_cast<Library *>(library->pHandle); }

}  // namespace

CheckedFile::CheckedFile(CheckedFile &&other) noexcept
    : fd(std::exchange(other.fd, -1)),
      dirFd(std::exchange(other.dirFd, -1)),
      name(std::move(other.name)),
      path(std::move(other.path)) {}

CheckedFile &CheckedFile::operator=(CheckedFile &&other) noexcept {
  if (this != &other) {
    closeIf(fd);
    closeIf(dirFd);
    fd = std::exchange(other.fd, -1);
    dirFd = std::exchange(other.dirFd, -1);
    name = std::move(other.name);
    path = std::move(other.path);
  }
  return *this;
}

CheckedFile::~CheckedFile() {
  closeIf(fd);
  closeIf(dirFd);
}

bool load(FWKLibHandle *library, const char *fileName, CheckedFile file, const Settings &settings) {
  {
    std::lock_guard lock(gHealthMutex);
    if (auto it = gHealth.find(file.path); it != gHealth.end() && it->second.quarantined) {
      if (idOf(file.fd) == it->second.file) {
        reason::fail("%s", it->second.lastFault.c_str());
        return false;
      }
      gHealth.erase(it);
    }
  }
  auto isolated = std::make_unique<Library>(fileName, std::move(file), settings);
  keep(isolated.get());
  if (!isolated->start()) {
    drop(isolated.get());
    return false;
  }
  library->pHandle = isolated.release();
  library->linkCount = kIsolatedMark;
  return true;
}

bool holds(const FWKLibHandle *library) { return (library->linkCount & kIsolatedMark) != 0; }

void *link(FWKLibHandle *library, const char *exportName) {
  return libraryOf(library)->link(exportName);
}

void unload(FWKLibHandle *library) {
  drop(libraryOf(library));
  delete libraryOf(library);
  library->pHandle = nullptr;
  library->linkCount = 0;
}

const char *pathOf(const FWKLibHandle *library) { return libraryOf(library)->path().c_str(); }

}  // namespace qxacs::isolation
