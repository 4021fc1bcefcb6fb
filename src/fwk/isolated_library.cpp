// Isolated plugins: the host's side of the helper process.
#include "isolated_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_files.h"
#include "ini_parse.h"
#include "isolation_protocol.h"
#include "reason.h"
#include "settings.h"

extern char **environ;

namespace qxacs::isolation {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDefaultDeadline{30000};
// How long an ending helper may take to report and go.
constexpr milliseconds kEndingGrace{2000};
constexpr int kQuarantineAfter = 5;
constexpr milliseconds kFirstBackOff{50};
constexpr milliseconds kMaxBackOff{1000};
// The most a helper's answer or text may claim: larger is no answer but a
// broken helper, whose claim is not allocated.
constexpr uint32_t kMaxAnswer = uint32_t{1} << 30;
constexpr uint32_t kMaxText = 64 * 1024;

// ---- marks and settings ------------------------------------------------

// "foo" for "libfoo.so"; empty for any other form.
std::string pluginNameOf(std::string_view fileName) {
  constexpr std::string_view kPrefix = "lib";
  constexpr std::string_view kSuffix = ".so";
  if (fileName.size() <= kPrefix.size() + kSuffix.size() || !fileName.starts_with(kPrefix) ||
      !fileName.ends_with(kSuffix)) {
    return {};
  }
  return std::string(fileName.substr(kPrefix.size(), fileName.size() - 6));
}

// The provider file with its drop-in files.
config::FileSet providerFiles() { return config::read(configDir(), "qxprv32.ini"); }

std::optional<std::string> valueIn(const config::FileSet &files, const std::string &section,
                                   const char *key) {
  const auto found = config::find(files, section, key);
  return found ? std::optional<std::string>(found->value) : std::nullopt;
}

bool isYes(std::string_view value) {
  constexpr std::string_view kYes[] = {"1", "yes", "true", "on"};
  const auto sameLetters = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::any_of(std::begin(kYes), std::end(kYes), [&](std::string_view yes) {
    return std::equal(value.begin(), value.end(), yes.begin(), yes.end(), sameLetters);
  });
}

bool listed(std::string_view list, std::string_view name) {
  constexpr std::string_view kSeparators = ", :\t";
  while (!list.empty()) {
    const size_t end = list.find_first_of(kSeparators);
    if (list.substr(0, end) == name) {
      return true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    list.remove_prefix(end + 1);
  }
  return false;
}

struct Settings {
  milliseconds deadline = kDefaultDeadline;
  std::string user;
};

Settings settingsOf(const std::string &name) {
  Settings settings;
  const config::FileSet files = providerFiles();
  if (const auto deadline = valueIn(files, name, "isolated_deadline")) {
    char *end = nullptr;
    const double seconds = std::strtod(deadline->c_str(), &end);
    if (end != deadline->c_str() && *end == '\0' && std::isfinite(seconds) && seconds > 0 &&
        seconds < 1e6) {
      settings.deadline = milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    }
  }
  if (const auto user = valueIn(files, name, "isolated_user")) {
    settings.user = *user;
  }
  return settings;
}

std::string secondsText(milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000);
  return text;
}

// ---- the helper program and its start ----------------------------------

const int kAnchor = 0;

// <directory of this library>/qxa/qxadb-plugin-helper, links resolved.
const std::string &helperPath() {
  static const std::string path = [] {
    Dl_info info{};
    if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) {
      return std::string();
    }
    std::filesystem::path file(info.dli_fname);
    if (char *real = realpath(info.dli_fname, nullptr)) {
      file = real;
      std::free(real);
    }
    return (file.parent_path() / "qxa" / "qxadb-plugin-helper").string();
  }();
  return path;
}

// The variables a helper keeps of the host's environment.
bool kept(std::string_view entry) {
  constexpr std::string_view kNames[] = {
      "PATH=",         "LANG=",          "LANGUAGE=",     "TZ=",
      "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS="};
  for (const std::string_view name : kNames) {
    if (entry.starts_with(name)) {
      return true;
    }
  }
  return entry.starts_with("LC_");
}

std::vector<char *> helperEnvironment() {
  std::vector<char *> env;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (kept(*entry)) {
      env.push_back(*entry);
    }
  }
  env.push_back(nullptr);
  return env;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A copy of `fd` numbered kFirstUnused or above, so that no descriptor
// put in place in the helper overwrites another still to be moved.
int aboveFixed(int fd) {
  if (fd >= kFirstUnused) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  close(fd);
  return moved;
}

void closeIf(int &fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

struct Helper {
  pid_t pid = -1;
  int pidfd = -1;
  int call = -1;
  int control = -1;
  pid_t owner = 0;  // the process that started it

  bool running() const { return call >= 0; }
};

// The spawn's descriptors and attributes, released at the end of scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Starts the helper for the checked plugin file, with the host's pidfd;
// "" or why not.
std::string spawnHelper(const CheckedFile &file, const std::string &user, Helper *out) {
  if (helperPath().empty()) {
    return "the framework library's own file is unknown";
  }
  int call[2] = {-1, -1};
  int control[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, call) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    const std::string why = std::string("socketpair: ") + std::strerror(errno);
    for (int fd : {call[0], call[1], control[0], control[1]}) {
      closeIf(fd);
    }
    return why;
  }
  int host = pidfdOpen(getpid());
  int plugin = fcntl(file.fd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  int dir = fcntl(file.dirFd, F_DUPFD_CLOEXEC, static_cast<int>(kFirstUnused));
  call[1] = aboveFixed(call[1]);
  control[1] = aboveFixed(control[1]);
  host = aboveFixed(host);
  std::string why;
  if (host < 0 || plugin < 0 || dir < 0 || call[1] < 0 || control[1] < 0) {
    why = std::string("descriptors for the helper: ") + std::strerror(errno);
  } else {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, plugin, kPluginFd);
    posix_spawn_file_actions_adddup2(&setup.actions, call[1], kCallFd);
    posix_spawn_file_actions_adddup2(&setup.actions, control[1], kControlFd);
    posix_spawn_file_actions_adddup2(&setup.actions, host, kHostFd);
    posix_spawn_file_actions_adddup2(&setup.actions, dir, kDirFd);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, kFirstUnused);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::vector<char *> argv = {const_cast<char *>(helperPath().c_str()),
                                const_cast<char *>(file.path.c_str()),
                                const_cast<char *>(file.name.c_str())};
    if (!user.empty()) {
      argv.push_back(const_cast<char *>(user.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> env = helperEnvironment();
    pid_t pid = -1;
    const int error = posix_spawn(&pid, helperPath().c_str(), &setup.actions, &setup.attr,
                                  argv.data(), env.data());
    const int pidfd = error == 0 ? pidfdOpen(pid) : -1;
    if (error != 0) {
      why = helperPath() + ": " + std::strerror(error);
    } else if (pidfd < 0) {
      // Without its pidfd it could not be waited for: ended here, by its
      // pid, which it keeps while it waits on the sockets still held here.
      why = std::string("pidfd_open: ") + std::strerror(errno);
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      out->pid = pid;
      out->pidfd = pidfd;
      out->call = call[0];
      out->control = control[0];
      out->owner = getpid();
      call[0] = control[0] = -1;
    }
  }
  for (int *fd : {&call[0], &call[1], &control[0], &control[1], &host, &plugin, &dir}) {
    closeIf(*fd);
  }
  return why;
}

// Ends a helper: it goes when its sockets reach their end, which the
// process that started it brings about also while a child it forked still
// holds copies. Only that process waits for it, by its pidfd alone.
void stopHelper(Helper &helper) {
  const bool own = helper.owner == getpid();
  for (int *fd : {&helper.call, &helper.control}) {
    if (own && *fd >= 0) {
      shutdown(*fd, SHUT_RDWR);
    }
    closeIf(*fd);
  }
  if (helper.pidfd >= 0 && own) {
    pollfd ended{helper.pidfd, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(kEndingGrace.count())) == 0) {
      syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
    }
    siginfo_t info{};
    // Gone already when the host ignores SIGCHLD: the kernel reaped it.
    while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(helper.pidfd), &info,
                  WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
  closeIf(helper.pidfd);
  helper = Helper{};
}

// ---- file identity, faults and quarantine ------------------------------

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const FileId &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileId idOf(int fd) {
  struct stat st {};
  FileId id;
  if (fstat(fd, &st) == 0) {
    id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  return id;
}

// The faults of one plugin file in this process, kept across unloads.
struct Health {
  int faults = 0;  // in a row, without a call answered between
  Clock::time_point notBefore{};
  bool quarantined = false;
  FileId file;
  std::string lastFault;
};

std::mutex gHealthMutex;
std::map<std::string, Health> gHealth;  // by path; use holding gHealthMutex

// Counts a fault; returns the reason to give, with what follows from it.
std::string countFault(const std::string &path, const FileId &file, const std::string &reason) {
  std::lock_guard lock(gHealthMutex);
  Health &health = gHealth[path];
  health.faults += 1;
  health.lastFault = reason;
  if (health.faults >= kQuarantineAfter) {
    health.quarantined = true;
    health.file = file;
    health.lastFault = reason + "; quarantined after " + std::to_string(health.faults) +
                       " faults in a row, until its file changes";
    return health.lastFault;
  }
  if (health.faults >= 2) {
    health.notBefore =
        Clock::now() + std::min(kMaxBackOff, kFirstBackOff * (1 << (health.faults - 2)));
  }
  return reason;
}

void countAnswer(const std::string &path) {
  std::lock_guard lock(gHealthMutex);
  if (auto it = gHealth.find(path); it != gHealth.end() && !it->second.quarantined) {
    it->second.faults = 0;
  }
}

// ---- one isolated plugin -----------------------------------------------

// A lock that a forked child can make anew: the thread that held it in
// the parent does not exist in the child.
class CallLock {
 public:
  CallLock() = default;
  ~CallLock() { pthread_mutex_destroy(&mutex_); }
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  void renew() { pthread_mutex_init(&mutex_, nullptr); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// How a wait on the helper ended: kBroken for a frame that no helper
// sends.
enum class Wait { kOk, kGone, kLate, kBroken };

class Library;

// What a forwarding entry point is bound to.
struct Binding {
  Library *library;
  size_t link;
};

struct Link {
  std::string name;
  Shape shape;
  uint32_t remote = kNoLink;  // the helper's index, kNoLink once gone
  int forwarder = -1;         // its forwarding entry point, if it has one
  std::unique_ptr<Binding> binding;
};

struct Answer {
  void *text = nullptr;
  uint32_t value = 0;
  bool ok = false;
};

// What is wrong with an answer's header for the call numbered `call`, of
// `shape`, or "".
std::string misfit(uint32_t call, Shape shape, const Header &header) {
  if (header.op != Op::kAnswer) {
    return "";
  }
  if (header.call != call) {
    return "the answer to call " + std::to_string(header.call) + " where call " +
           std::to_string(call) + " was asked";
  }
  if (header.arg != kText) {
    return "";
  }
  if (header.size > kMaxAnswer) {
    return "an answer of " + std::to_string(header.size) + " bytes";
  }
  if (shape != Shape::kSend8 && shape != Shape::kSendW) {
    return "a text answer to a call that answers none";
  }
  if (isWide(shape) && header.size % sizeof(uint16_t) != 0) {
    return "a wide answer of " + std::to_string(header.size) + " bytes";
  }
  return "";
}

// The kinds of forwarding entry points: the entry points with a context.
enum Bound { kBoundSend8, kBoundSendW, kBoundRights, kBoundDestroy, kBoundKinds };

class Library {
 public:
  Library(std::string fileName, CheckedFile file)
      : fileName_(std::move(fileName)),
        name_(pluginNameOf(fileName_)),
        file_(std::move(file)),
        id_(idOf(file_.fd)),
        settings_(settingsOf(name_)) {}
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool start();
  void *link(const char *exportName);
  void forgetHelper();
  void afterFork();
  Answer call(size_t link, int32_t count, const void *const *vector);
  const std::string &path() const { return file_.path; }

 private:
  bool reserve();
  void releaseReserved();
  bool ensureHelper(const std::string &during);
  bool mayStart();
  bool refind(Health &health);
  bool startHelper(const std::string &during);
  bool relink();
  bool linkRemote(Link &link, std::string *missing);
  void limitWait(Clock::time_point deadline);
  Wait readFully(void *out, size_t size, Clock::time_point deadline);
  Wait receive(Header *header, Clock::time_point deadline);
  Wait receivePayload(const Header &header, std::string *text, Clock::time_point deadline);
  void fault(const std::string &during, Wait how, const std::string &broken = "");
  std::string ending(const std::string &during);
  void encode(Shape shape, int32_t count, const void *const *vector);

  CallLock mutex_;  // one call at a time; guards every field below
  const std::string fileName_;
  const std::string name_;
  CheckedFile file_;
  FileId id_;
  const Settings settings_;
  Helper helper_;
  std::deque<Link> links_;
  struct Reserved {
    int slot = -1;
    std::unique_ptr<Binding> binding;
  };
  std::array<Reserved, kBoundKinds> reserved_;
  std::string lastAnswered_;  // the export of the last call answered
  uint32_t calls_ = 0;        // the calls sent to this helper
  bool faulted_ = false;      // a fault counted, no call answered since
  std::vector<char> request_;
  std::array<char, 4096> in_{};
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
};

// ---- forwarding entry points -------------------------------------------

// A fixed table per kind of entry point: one forwarder binds one link.

std::mutex gBindMutex;
std::array<std::array<std::atomic<Binding *>, kForwarders>, kBoundKinds> gBound{};

Answer forward(int kind, size_t slot, int32_t count, const void *vector) {
  Binding *binding = gBound[kind][slot].load(std::memory_order_acquire);
  if (binding == nullptr) {
    reason::fail("an isolated plugin's entry point called after its unload");
    return {};
  }
  return binding->library->call(binding->link, count, static_cast<const void *const *>(vector));
}

template <size_t N>
char *send8(int32_t count, char **vector) {
  return static_cast<char *>(forward(kBoundSend8, N, count, vector).text);
}
template <size_t N>
uint16_t *sendW(int32_t count, uint16_t **vector) {
  return static_cast<uint16_t *>(forward(kBoundSendW, N, count, vector).text);
}
template <size_t N>
uint32_t rights(int32_t count, char **vector) {
  const Answer answer = forward(kBoundRights, N, count, vector);
  return answer.ok ? answer.value : 7;
}
template <size_t N>
void destroy() {
  (void)forward(kBoundDestroy, N, 0, nullptr);
}

// The copies the framework made of the helper's answers.
void free8(char *response) { std::free(response); }
void freeW(uint16_t *response) { std::free(response); }

template <size_t... N>
constexpr std::array<std::array<void *, kForwarders>, kBoundKinds> makeForwarders(
    std::index_sequence<N...>) {
  return {{{reinterpret_cast<void *>(&send8<N>)...},
           {reinterpret_cast<void *>(&sendW<N>)...},
           {reinterpret_cast<void *>(&rights<N>)...},
           {reinterpret_cast<void *>(&destroy<N>)...}}};
}

const std::array<std::array<void *, kForwarders>, kBoundKinds> kForwarderTable =
    makeForwarders(std::make_index_sequence<kForwarders>{});

int boundKind(Shape shape) {
  switch (shape) {
    case Shape::kSend8:
      return kBoundSend8;
    case Shape::kSendW:
      return kBoundSendW;
    case Shape::kRights:
      return kBoundRights;
    case Shape::kDestroy:
      return kBoundDestroy;
    case Shape::kFree8:
    case Shape::kFreeW:
      break;
  }
  return -1;
}

// A free forwarder bound to `binding`, or -1 when all are taken.
int bind(int kind, Binding *binding) {
  std::lock_guard lock(gBindMutex);
  for (size_t slot = 0; slot < kForwarders; ++slot) {
    if (gBound[kind][slot].load(std::memory_order_relaxed) == nullptr) {
      gBound[kind][slot].store(binding, std::memory_order_release);
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void unbind(int kind, int slot) {
  std::lock_guard lock(gBindMutex);
  gBound[kind][slot].store(nullptr, std::memory_order_release);
}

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
  if (!openPluginFile(fileName_.c_str(), &file)) {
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

void Library::encode(Shape shape, int32_t count, const void *const *vector) {
  request_.clear();
  auto put = [this](const void *bytes, size_t size) {
    const auto *p = static_cast<const char *>(bytes);
    request_.insert(request_.end(), p, p + size);
  };
  const uint32_t n = count > 0 && vector != nullptr ? static_cast<uint32_t>(count) : 0;
  put(&n, sizeof n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t units = kNoElement;
    if (vector[i] == nullptr) {
      put(&units, sizeof units);
      continue;
    }
    if (isWide(shape)) {
      const auto *text = static_cast<const uint16_t *>(vector[i]);
      for (units = 0; text[units] != 0; ++units) {
      }
      put(&units, sizeof units);
      put(text, units * sizeof(uint16_t));
    } else {
      const auto *text = static_cast<const char *>(vector[i]);
      units = static_cast<uint32_t>(std::strlen(text));
      put(&units, sizeof units);
      put(text, units);
    }
  }
}

Answer Library::call(size_t index, int32_t count, const void *const *vector) {
  std::lock_guard lock(mutex_);
  Link &link = links_[index];
  if (!ensureHelper("in " + link.name)) {
    return {};
  }
  if (link.remote == kNoLink) {
    reason::fail("plugin %s: its file no longer exports %s", name_.c_str(), link.name.c_str());
    return {};
  }
  encode(link.shape, count, vector);
  const uint32_t number = ++calls_;
  if (!sendNumbered(helper_.call, number, Op::kCall, link.remote, request_.data(),
                    request_.size())) {
    fault(lastAnswered_.empty() ? "before " + link.name : "after " + lastAnswered_ + " answered",
          Wait::kGone);
    return {};
  }
  const Clock::time_point deadline = Clock::now() + settings_.deadline;
  Header header{};
  Wait how = receive(&header, deadline);
  Answer answer;
  const std::string broken = how == Wait::kOk ? misfit(number, link.shape, header) : "";
  if (!broken.empty()) {
    how = Wait::kBroken;
  } else if (how == Wait::kOk && header.op == Op::kAnswer && header.arg == kText) {
    const size_t unit = isWide(link.shape) ? sizeof(uint16_t) : 1;
    answer.text = std::malloc(size_t{header.size} + unit);
    if (answer.text == nullptr) {
      reason::fail("plugin %s: no memory for an answer of %u bytes", name_.c_str(), header.size);
      stopHelper(helper_);
      return {};
    }
    how = readFully(answer.text, header.size, deadline);
    std::memset(static_cast<char *>(answer.text) + header.size, 0, unit);
  } else if (how == Wait::kOk && header.op == Op::kAnswer && header.arg == kValue &&
             header.size == sizeof answer.value) {
    how = readFully(&answer.value, sizeof answer.value, deadline);
  } else if (how == Wait::kOk && !(header.op == Op::kAnswer && header.size == 0)) {
    how = Wait::kGone;  // nothing a worker sends
  }
  if (how != Wait::kOk) {
    std::free(answer.text);
    fault("in " + link.name, how, broken);
    return {};
  }
  lastAnswered_ = link.name;
  answer.ok = true;
  if (faulted_) {
    faulted_ = false;
    countAnswer(file_.path);
  }
  return answer;
}

// ---- reading from the helper --------------------------------------------

// The call socket waits at most until `deadline`: a receive that finds
// nothing by then fails with EAGAIN.
void Library::limitWait(Clock::time_point deadline) {
  const auto left =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()),
               std::chrono::microseconds(1000));
  const timeval limit{static_cast<time_t>(left.count() / 1000000),
                      static_cast<suseconds_t>(left.count() % 1000000)};
  setsockopt(helper_.call, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

Wait Library::readFully(void *out, size_t size, Clock::time_point deadline) {
  auto *at = static_cast<char *>(out);
  while (size > 0) {
    if (inEnd_ > inStart_) {
      const size_t n = std::min(size, inEnd_ - inStart_);
      std::memcpy(at, in_.data() + inStart_, n);
      inStart_ += n;
      at += n;
      size -= n;
      continue;
    }
    // An answer that keeps coming in small pieces is late all the same.
    if (Clock::now() >= deadline) {
      return Wait::kLate;
    }
    // Large pieces straight into place, small ones through the buffer.
    // The end of the socket comes when the worker has ended: its
    // supervisor shuts the socket down, whoever else still holds it.
    const bool direct = size >= in_.size();
    const ssize_t n = recv(helper_.call, direct ? at : in_.data(), direct ? size : in_.size(), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() >= deadline) {
        return Wait::kLate;
      }
      limitWait(deadline);
      continue;
    }
    if (n <= 0) {
      return Wait::kGone;
    }
    if (direct) {
      at += n;
      size -= static_cast<size_t>(n);
    } else {
      inStart_ = 0;
      inEnd_ = static_cast<size_t>(n);
    }
  }
  return Wait::kOk;
}

Wait Library::receive(Header *header, Clock::time_point deadline) {
  return readFully(header, sizeof *header, deadline);
}

Wait Library::receivePayload(const Header &header, std::string *text, Clock::time_point deadline) {
  if (header.size > kMaxText) {
    *text = "a text of " + std::to_string(header.size) + " bytes";
    return Wait::kBroken;
  }
  text->resize(header.size);
  return readFully(text->data(), text->size(), deadline);
}

// What became of the worker, from the supervisor's report.
std::string Library::ending(const std::string &during) {
  const std::string who = "plugin " + name_ + ": its helper process";
  pollfd report{helper_.control, POLLIN, 0};
  Header header{};
  if (poll(&report, 1, static_cast<int>(kEndingGrace.count())) != 1 ||
      recv(helper_.control, &header, sizeof header, MSG_WAITALL) != sizeof header) {
    return who + " ended, status unknown, " + during;
  }
  if (header.op == Op::kStartFailed) {
    std::string text(header.size, '\0');
    if (recv(helper_.control, text.data(), text.size(), MSG_WAITALL) !=
        static_cast<ssize_t>(text.size())) {
      text = "no reason given";
    }
    return who + " did not start: " + text;
  }
  const int status = static_cast<int>(header.arg);
  if (header.op == Op::kEnded && WIFSIGNALED(status)) {
    const char *name = sigabbrev_np(WTERMSIG(status));
    return who + " died of " + (name != nullptr ? "SIG" + std::string(name) : "a signal") + " " +
           during;
  }
  if (header.op == Op::kEnded && WIFEXITED(status)) {
    return who + " exited with status " + std::to_string(WEXITSTATUS(status)) + " " + during;
  }
  return who + " ended, status unknown, " + during;
}

void Library::fault(const std::string &during, Wait how, const std::string &broken) {
  std::string why;
  if (how == Wait::kBroken) {
    why = "plugin " + name_ + ": its helper process broke the protocol " + during + " (" + broken +
          "); it was ended";
  } else if (how == Wait::kLate) {
    const std::string call = during.starts_with("in ") ? during.substr(3) : "its start";
    why = "plugin " + name_ + ": " + call + " ran past its deadline of " +
          secondsText(settings_.deadline) + "; its helper process was ended";
  } else {
    why = ending(during);
  }
  stopHelper(helper_);
  // A helper that could not start says nothing of the plugin.
  if (why.find(": its helper process did not start: ") != std::string::npos) {
    reason::fail("%s", why.c_str());
    return;
  }
  faulted_ = true;
  reason::fail("%s", countFault(file_.path, id_, why).c_str());
}

Library *libraryOf(const FWKLibHandle *library) { return static_cast<Library *>(library->pHandle); }

// ---- fork ----------------------------------------------------------------

// The loaded isolated plugins, so that a forked child can make each one's
// state its own. A fork holds every lock below from prepare to the end.
std::mutex gLoadedMutex;

// Never destroyed: a host may unload a plugin after the static
// destructors have run, as a JVM does at its exit.
std::set<Library *> &loaded() {  // use holding gLoadedMutex
  static auto *const libraries = new std::set<Library *>;
  return *libraries;
}

void beforeFork() {
  gLoadedMutex.lock();
  gBindMutex.lock();
  gHealthMutex.lock();
}

void afterForkInParent() {
  gHealthMutex.unlock();
  gBindMutex.unlock();
  gLoadedMutex.unlock();
}

void afterForkInChild() {
  for (Library *library : loaded()) {
    library->afterFork();
  }
  afterForkInParent();
}

void watchForks() {
  static const int registered = pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
  (void)registered;
}

void keep(Library *library) {
  watchForks();
  std::lock_guard lock(gLoadedMutex);
  loaded().insert(library);
}

void drop(Library *library) {
  std::lock_guard lock(gLoadedMutex);
  loaded().erase(library);
}

}  // namespace

bool marked(const char *fileName) {
  const std::string name = fileName != nullptr ? pluginNameOf(fileName) : std::string();
  if (name.empty()) {
    return false;
  }
  if (const char *list = setting(kIsolateVariable); list != nullptr && listed(list, name)) {
    return true;
  }
  // Any file's mark counts, whatever the files before it say.
  const config::FileSet files = providerFiles();
  for (const config::File &file : files.files) {
    const auto mark = ini::findValue(file.text.view(), name, "isolated");
    if (mark && isYes(*mark)) {
      return true;
    }
  }
  return false;
}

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

bool load(FWKLibHandle *library, const char *fileName, CheckedFile file) {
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
  auto isolated = std::make_unique<Library>(fileName, std::move(file));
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
