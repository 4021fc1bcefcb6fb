// qxadb doctor: why a plugin does or does not load, told by the library
// itself. Each load runs as a host makes it, with the framework's load
// trace on, in a child process of its own: a constructor that crashes
// ends the child, after the steps before it. The trace's lines are the
// steps shown, and the reason the library records ends each part. Nothing here knows the search
// order, the installation check or the entry points.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "commands.h"
#include "core/qxadb_internal.h"
#include "isolation_marks.h"
#include "json.h"
#include "load_probe.h"
#include "qxacs_internal.h"
#include "qxadb.h"

namespace qxadb::cli {
namespace {

// `fd` numbered above the report descriptor, which a child puts in place
// over whatever held that number: the trace must stay the same file there.
int aboveReport(int fd) {
  if (fd < 0 || fd > kReportFd) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kReportFd + 1);
  close(fd);
  return moved;
}

// The trace of the loads, in a file of memory that the children share:
// QXA_DEBUG_FILE names it through /proc, and the lines are read back
// after each load, also those of a child that crashed.
class TraceCapture {
 public:
  TraceCapture() : fd_(aboveReport(memfd_create("qxadb-doctor-trace", MFD_CLOEXEC))) {
    if (fd_ >= 0) {
      setenv(qxacs::kDebugVariable, "1", 1);
      setenv(qxacs::kDebugFileVariable, ("/proc/self/fd/" + std::to_string(fd_)).c_str(), 1);
    }
  }
  ~TraceCapture() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  // The lines written since the last call.
  std::string take() {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while (fd_ >= 0 && (got = pread(fd_, chunk, sizeof chunk, offset_)) > 0) {
      text.append(chunk, static_cast<size_t>(got));
      offset_ += got;
    }
    return text;
  }

 private:
  int fd_;
  off_t offset_ = 0;
};

// A trace line "qxa[PID]: OK   text" as the step "  ok    text". With
// `aside`, a failed step is information: the other kind loads.
void printStep(const std::string &line, bool aside) {
  using qxacs::trace::Status;
  const auto step = qxacs::trace::parseLine(line);
  if (!step) {
    std::cout << "  " << line << "\n";
    return;
  }
  const char *shown = step->status == Status::Ok               ? "ok  "
                      : step->status == Status::Fail && !aside ? "FAIL"
                                                               : "--  ";
  std::cout << "  " << shown << "  " << step->text << "\n";
}

// One load of the name as one kind: its trace and its outcome.
struct Part {
  std::string kind;      // "plugin" or "CLI plugin"
  const char *jsonKind;  // "plugin" or "clip"
  bool loads;
  std::string reason;
  std::string trace;
  bool isolated;   // it loads in a helper process
  bool sandboxed;  // that helper runs sandboxed
};

// What marks the plugin to run apart, for a part that loads so: "
// (marked by isolated=1 in /etc/qxa/qxprv32.ini)".
std::string markedBy(const std::vector<Mark> &marks, const IsolationFlag &flag) {
  std::string text;
  for (const Mark &mark : marks) {
    if (mark.flag == &flag) {
      text += (text.empty() ? " (marked by " : "; by ") + describe(mark);
    }
  }
  return text.empty() ? text : text + ")";
}

// The first line's verdict: what the name loads as.
std::string summary(const Part &plugin, const Part &clip) {
  if (plugin.loads && clip.loads) {
    return "loads as a plugin and as a CLI plugin";
  }
  if (!plugin.loads && !clip.loads) {
    return "does not load, as a plugin or as a CLI plugin";
  }
  const Part &is = plugin.loads ? plugin : clip;
  const Part &isNot = plugin.loads ? clip : plugin;
  return "loads as a " + is.kind + "; not a " + isNot.kind;
}

// A part's steps and its last line. With `aside`, the other kind loads:
// what this one lacks is told, not counted as a failure.
void printPart(const Part &part, bool aside, const std::vector<Mark> &marks) {
  std::cout << "as a " << part.kind << "\n";
  std::istringstream lines(part.trace);
  for (std::string line; std::getline(lines, line);) {
    printStep(line, aside);
  }
  if (part.loads) {
    std::cout << "  ok    loads";
    if (part.isolated) {
      // The second row: sandboxed.
      const IsolationFlag &how = isolationFlags()[part.sandboxed ? 1 : 0];
      std::cout << ", " << how.shown << markedBy(marks, how);
    }
    std::cout << "\n";
  } else if (aside) {
    std::cout << "  --    not a " << part.kind << ": " << part.reason << "\n";
  } else {
    std::cout << "  FAIL  does not load: " << part.reason << "\n";
  }
}

// The part as one member of the JSON text's "parts".
void partJson(JsonWriter &json, const Part &part, bool aside, const std::vector<Mark> &marks) {
  using qxacs::trace::Status;
  json.beginObject().key("kind").value(part.jsonKind).key("loads").value(part.loads);
  json.key("isolated").value(part.isolated).key("sandboxed").value(part.sandboxed);
  json.key("reason").valueOrNull(part.reason);
  json.key("aside").value(aside).key("steps").beginArray();
  std::istringstream lines(part.trace);
  for (std::string line; std::getline(lines, line);) {
    const auto step = qxacs::trace::parseLine(line);
    const char *status = !step                        ? "note"
                         : step->status == Status::Ok ? "ok"
                         : step->status == Status::No ? "no"
                                                      : "fail";
    json.beginObject().key("status").value(status);
    json.key("text").value(step ? step->text : std::string_view(line)).endObject();
  }
  json.endArray().key("marked_by").beginArray();
  for (const Mark &mark : part.isolated ? marks : std::vector<Mark>{}) {
    json.beginObject().key("flag").value(mark.flag->name);
    json.key("file").valueOrNull(mark.file).key("setting").valueOrNull(mark.setting);
    json.key("value").value(mark.value).endObject();
  }
  json.endArray().endObject();
}

void printJson(const std::string &name, const Part &plugin, const Part &clip,
               const std::vector<Mark> &marks) {
  JsonWriter json;
  json.beginObject().key("schema").value(1L).key("name").value(name);
  json.key("loads").value(plugin.loads || clip.loads);
  json.key("summary").value(summary(plugin, clip));
  json.key("ignored_settings").beginArray();
  for (const std::string &line : ignoredSettings()) {
    json.value(line);
  }
  json.endArray().key("parts").beginArray();
  partJson(json, plugin, clip.loads, marks);
  partJson(json, clip, plugin.loads, marks);
  std::cout << json.endArray().endObject().text();
}

}  // namespace

int doctor(const std::string &name, Output how) {
  TraceCapture trace;
  const LoadProbe asPlugin = probeLoad([&name] { return QXDBPluginGetIDByName(name.c_str()); });
  const Part plugin{"plugin",     "plugin",          asPlugin.loads,    asPlugin.reason,
                    trace.take(), asPlugin.isolated, asPlugin.sandboxed};
  // Loaded apart from the registry, as a plugin of the other kind may be.
  const LoadProbe asClip =
      probeLoad([&name] { return DBSupNodeLoad(DBSUP_NODE_TYPE_CLIP, name.c_str()); });
  const Part clip{"CLI plugin", "clip",          asClip.loads,    asClip.reason,
                  trace.take(), asClip.isolated, asClip.sandboxed};
  std::vector<Mark> marks;
  for (const IsolationFlag &flag : isolationFlags()) {
    const auto found = marksOf(flag, name);
    marks.insert(marks.end(), found.begin(), found.end());
  }
  const int status = plugin.loads || clip.loads ? 0 : 1;
  if (how == Output::Json) {
    printJson(name, plugin, clip, marks);
    return status;
  }

  std::cout << "plugin " << qxacs::shownName(name);
  if (name.size() > kNameMax) {
    // The loader's file and export names hold its first characters only.
    std::cout << " (" << name.size() << " characters; file and export names are cut to " << kNameMax
              << ")";
  }
  std::cout << ": " << summary(plugin, clip) << "\n";
  for (const std::string &line : ignoredSettings()) {
    std::cout << "  --    " << line << "\n";
  }
  printPart(plugin, clip.loads, marks);
  printPart(clip, plugin.loads, marks);
  return status;
}

}  // namespace qxadb::cli
