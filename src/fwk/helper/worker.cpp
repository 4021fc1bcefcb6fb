// The helper's second process: loads the plugin that the host checked and
// answers calls, one at a time, until the call socket reaches its end.
#include "worker.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_identity.h"
#include "isolation/isolation_protocol.h"
#include "load/loader_text.h"

namespace qxacs::isolation {
namespace {

using Send8 = char *(*)(int32_t, char **);
using SendW = uint16_t *(*)(int32_t, uint16_t **);
using Free8 = void (*)(char *);
using FreeW = void (*)(uint16_t *);
using Rights = uint32_t (*)(int32_t, char **);
using Destroy = void (*)();

struct Link {
  void *entry;
  Shape shape;
  void *freer;  // the free entry point of the same width, or null
};

// The call socket's bytes, read in as large pieces as come: a small
// request takes one receive.
class Input {
 public:
  bool read(void *out, size_t size) {
    auto *at = static_cast<char *>(out);
    while (size > 0) {
      if (end_ == start_) {
        const ssize_t n = recv(kCallFd, buffer_, sizeof buffer_, 0);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          return false;
        }
        start_ = 0;
        end_ = static_cast<size_t>(n);
      }
      const size_t n = std::min(size, end_ - start_);
      std::memcpy(at, buffer_ + start_, n);
      start_ += n;
      at += n;
      size -= n;
    }
    return true;
  }

 private:
  char buffer_[16384];
  size_t start_ = 0;
  size_t end_ = 0;
};

// The vector of a call, rebuilt with terminators: `Unit` is char or
// uint16_t. Null elements stay null.
template <class Unit>
struct Vector {
  std::vector<Unit> units;
  std::vector<Unit *> elements;
  std::vector<size_t> starts;

  bool decode(const std::vector<char> &payload) {
    uint32_t count = 0;
    if (payload.size() < sizeof count) {
      return false;
    }
    std::memcpy(&count, payload.data(), sizeof count);
    // Each element takes its length word at least.
    if (count > (payload.size() - sizeof count) / sizeof(uint32_t)) {
      return false;
    }
    units.assign(payload.size() / sizeof(Unit) + count + 1, Unit{});
    starts.clear();
    size_t at = sizeof count;
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      if (payload.size() - at < sizeof length) {
        return false;
      }
      std::memcpy(&length, payload.data() + at, sizeof length);
      at += sizeof length;
      if (length == kNoElement) {
        starts.push_back(SIZE_MAX);
        continue;
      }
      const size_t bytes = size_t{length} * sizeof(Unit);
      if (payload.size() - at < bytes) {
        return false;
      }
      std::memcpy(units.data() + next, payload.data() + at, bytes);
      at += bytes;
      starts.push_back(next);
      next += length + 1;  // the terminator is already 0
    }
    elements.clear();
    for (const size_t start : starts) {
      elements.push_back(start == SIZE_MAX ? nullptr : units.data() + start);
    }
    return true;
  }
};

template <class Unit>
size_t unitsOf(const Unit *text) {
  size_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

// Sends the response as the answer to the call tagged `call`, then
// releases it through the plugin's own free entry point of the same width.
template <class Unit>
bool answerText(CallTag call, Unit *response, void *freer) {
  if (response == nullptr) {
    return sendNumbered(kCallFd, call, Op::kAnswer, kNull);
  }
  const bool sent =
      sendNumbered(kCallFd, call, Op::kAnswer, kText, response, unitsOf(response) * sizeof(Unit));
  if (freer != nullptr) {
    reinterpret_cast<void (*)(Unit *)>(freer)(response);
  }
  return sent;
}

bool serveCall(CallTag call, const Link &link, const std::vector<char> &payload) {
  switch (link.shape) {
    case Shape::kSend8:
    case Shape::kRights: {
      static Vector<char> v;
      if (!v.decode(payload)) {
        return false;
      }
      const auto count = static_cast<int32_t>(v.elements.size());
      if (link.shape == Shape::kRights) {
        const uint32_t rights = reinterpret_cast<Rights>(link.entry)(count, v.elements.data());
        return sendNumbered(kCallFd, call, Op::kAnswer, kValue, &rights, sizeof rights);
      }
      return answerText(call, reinterpret_cast<Send8>(link.entry)(count, v.elements.data()),
                        link.freer);
    }
    case Shape::kSendW: {
      static Vector<uint16_t> v;
      if (!v.decode(payload)) {
        return false;
      }
      const auto count = static_cast<int32_t>(v.elements.size());
      return answerText(call, reinterpret_cast<SendW>(link.entry)(count, v.elements.data()),
                        link.freer);
    }
    case Shape::kDestroy:
      reinterpret_cast<Destroy>(link.entry)();
      return sendNumbered(kCallFd, call, Op::kAnswer, kNull);
    case Shape::kFree8:
    case Shape::kFreeW:
      // The host frees its own copies; the helper freed the plugin's.
      return sendNumbered(kCallFd, call, Op::kAnswer, kNull);
  }
  return false;
}

// Whether the directory's entry `name` is the file the host checked.
bool isTheChecked(const char *name) {
  struct stat checked {};
  struct stat there {};
  return fstat(kPluginFd, &checked) == 0 &&
         fstatat(kDirFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         identityOf(checked).sameFile(identityOf(there));
}

// The name the dynamic loader is given for the entry `name` of kDirFd.
std::string givenName(const char *name) {
  return "/proc/self/fd/" + std::to_string(static_cast<int>(kDirFd)) + "/" + name;
}

// The loader's words, with the name it was given replaced by the path.
std::string withPath(std::string text, const std::string &given, const char *path) {
  for (size_t at = text.find(given); at != std::string::npos; at = text.find(given, at)) {
    text.replace(at, given.size(), path);
  }
  return text;
}

// The entry point named, with the free entry point paired with it; a
// reason for a missing one names the checked path, as the host's do.
bool serveLink(void *plugin, std::vector<Link> &links, const std::string &name, const char *path,
               const char *file) {
  const EntryShape *row = shapeOf(name);
  (void)dlerror();
  void *entry = row != nullptr ? dlsym(plugin, name.c_str()) : nullptr;
  if (entry == nullptr) {
    const char *text = row == nullptr ? "no entry point of the plugin interface" : dlerror();
    const std::string why =
        withPath(text != nullptr ? text : "not exported", givenName(file), path);
    return sendFrame(kCallFd, Op::kLinked, kNoLink, why.data(), why.size());
  }
  void *freer = nullptr;
  if (const std::string_view freeEntry = freerOf(*row); !freeEntry.empty()) {
    const std::string freeName =
        name.substr(0, name.size() - row->entry.size()) + std::string(freeEntry);
    freer = dlsym(plugin, freeName.c_str());
  }
  links.push_back({entry, row->shape, freer});
  return sendFrame(kCallFd, Op::kLinked, static_cast<uint32_t>(links.size() - 1));
}

// The checked file, mapped through the directory that really holds it:
// its $ORIGIN is that directory, and the entry is seen to be the checked
// file before and after the mapping.
void *loadPlugin(const char *path, const char *name, std::string *why) {
  const std::string given = givenName(name);
  if (!isTheChecked(name)) {
    *why = std::string(path) + ": no longer the file that was checked";
    return nullptr;
  }
  void *plugin = dlopen(given.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    *why = withPath(loaded_files::loaderText(), given, path);
  } else if (!isTheChecked(name)) {
    *why = std::string(path) + ": replaced while it was being loaded";
    plugin = nullptr;  // not unloaded: the process ends without calling it
  }
  return plugin;
}

}  // namespace

int runWorker(const char *path, const char *name) {
  std::string why;
  void *plugin = loadPlugin(path, name, &why);
  close(kPluginFd);
  close(kDirFd);
  if (plugin == nullptr) {
    sendFrame(kCallFd, Op::kLoadFailed, 0, why.data(), why.size());
    return 1;
  }
  if (!sendFrame(kCallFd, Op::kReady, 0)) {
    return 0;
  }
  std::vector<Link> links;
  std::vector<char> payload;
  static Input input;
  Header header{};
  while (input.read(&header, sizeof header)) {
    payload.resize(header.size);
    if (!input.read(payload.data(), payload.size())) {
      break;
    }
    bool ok = false;
    if (header.op == Op::kLink) {
      ok = serveLink(plugin, links, std::string(payload.begin(), payload.end()), path, name);
    } else if (header.op == Op::kCall && header.arg < links.size()) {
      ok = serveCall({header.call, header.mark}, links[header.arg], payload);
    }
    if (!ok) {
      break;
    }
  }
  // Unloaded as in a host: the plugin's destructors run.
  dlclose(plugin);
  return 0;
}

}  // namespace qxacs::isolation
