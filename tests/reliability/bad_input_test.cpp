// Bad input, one table: each row gives its documented answer, and no row
// crashes, leaks or opens a library it should not. A row lists each call
// it makes with the input, the answer expected and the answer given.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>

#include "test_support.h"

namespace {

using qxacs::Call;
using qxatest::Config;
using qxatest::ScopedEnv;

// One call of a row: "DBSupLoadNodeByName(0, "lib.full")", what it is
// documented to answer and what it answered.
struct Answer {
  std::string call;
  std::string expected;
  std::string got;
};
using Answers = std::vector<Answer>;

// Runs a scope in another working directory.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;

 private:
  std::filesystem::path old_;
};

struct Row {
  std::string what;
  std::function<Answers()> answers;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

std::string show(const void *p) { return p == nullptr ? "null" : qxatest::hex(p); }
template <class Number>
requires std::is_integral_v<Number> std::string show(Number n) { return std::to_string(n); }

// A name as an argument: quoted, long runs of one letter shortened.
std::string arg(const char *name) {
  if (name == nullptr) {
    return "null";
  }
  const std::string s(name);
  if (s.size() > 40 && s.find_first_not_of(s[0]) == std::string::npos) {
    return "\"" + std::string(1, s[0]) + "\" x " + std::to_string(s.size());
  }
  return "\"" + s + "\"";
}

// A name row: no load of any kind, no library opened.
Row nameRow(const std::string &what, const char *name) {
  return {
      what, [name] {
        const std::string a = arg(name);
        return Answers{
            {"DBSupLoadNodeByName(PLUGIN, " + a + ")", "null",
             show(DBSupLoadNodeByName(DBSUP_NODE_TYPE_PLUGIN, name))},
            {"DBSupLoadNodeByName(CLIP, " + a + ")", "null",
             show(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, name))},
            {"DBSupLoadNodeByPrefix(CLIP, " + a + ")", "null",
             show(DBSupLoadNodeByPrefix(DBSUP_NODE_TYPE_CLIP, name))},
            {"QXDBPluginGetIDByName(" + a + ")", "null", show(QXDBPluginGetIDByName(name))},
            {"DBSupFindLoadedNodeByName(" + a + ")", "null", show(DBSupFindLoadedNodeByName(name))},
        };
      }};
}

// An INI row: `content` as the provider file, asked for plugin "p".
Row iniRow(const std::string &what, std::string content, booln installed) {
  return {what, [content = std::move(content), installed] {
            Config config(content);
            return Answers{{"DBSupPluginInstalledByName(\"p\") with that file", show(installed),
                            show(DBSupPluginInstalledByName("p"))}};
          }};
}

// A plugin-file row: `make` puts "libclip.so" into an empty directory,
// the only one searched; the CLI-plugin kind needs no installation check.
// The load fails cleanly, without a signal or a wait.
Row fileRow(const std::string &what, std::function<void(const std::string &file)> make) {
  return {what, [what, make = std::move(make)] {
            qxatest::TempDir dir;
            ScopedEnv path("QXA_PLUGIN_PATH", dir.path().c_str());
            make(dir.path() + "/libclip.so");
            qxatest::Watchdog watchdog("loading " + what, 10);
            return Answers{{"DBSupLoadNodeByName(CLIP, \"clip\") with that file", "null",
                            show(DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"))}};
          }};
}

std::string fixtureBytes(size_t limit = std::string::npos) {
  std::ifstream in(QXADB_FIXTURE_DIR "/libclip.so", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.substr(0, limit);
}

void writeFile(const std::string &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A provider-file row: a configuration directory whose qxprv32.ini (mode
// 0644) names plugin "p"; `make` changes it and returns the reason a
// refusal leaves, empty where the plugin counts as installed. A file or
// directory that others could have written is refused as a missing one.
Row providerRow(const std::string &what, std::function<std::string(const std::string &)> make) {
  return {what, [make = std::move(make)] {
            Config config("[p]\napp=x\n");
            const std::string dir = config.dir().path();
            (void)chmod((dir + "/qxprv32.ini").c_str(), 0644);
            const std::string reason = make(dir);
            const booln installed = reason.empty() ? 1 : 0;
            Answers a{{"DBSupPluginInstalledByName(\"p\")", show(installed),
                       show(DBSupPluginInstalledByName("p"))}};
            if (!reason.empty()) {
              a.push_back({"FWKGetLastReason()", reason, FWKGetLastReason()});
            }
            (void)chmod(dir.c_str(), 0700);
            return a;
          }};
}

std::string ini(const std::string &dir) { return "qxprv32.ini (" + dir + "/qxprv32.ini)"; }

// A drop-in directory holding `files`, each naming "p", with their modes.
void dropIns(const std::string &dir, mode_t dirMode,
             std::initializer_list<std::pair<const char *, mode_t>> files) {
  const std::string d = dir + "/qxprv32.d";
  (void)mkdir(d.c_str(), 0700);
  for (const auto &[name, mode] : files) {
    writeFile(d + "/" + name, "[p]\napp=x\n");
    (void)chmod((d + "/" + name).c_str(), mode);
  }
  (void)chmod(d.c_str(), dirMode);
}

std::vector<Row> providerFileRows() {
  std::vector<Row> rows = {
      providerRow("provider file writable by others",
                  [](const std::string &dir) {
                    (void)chmod((dir + "/qxprv32.ini").c_str(), 0666);
                    return ini(dir) + ": refused: " + dir +
                           "/qxprv32.ini is writable by others (mode 0666)";
                  }),
      providerRow("provider file writable by its group",
                  [](const std::string &dir) {
                    (void)chmod((dir + "/qxprv32.ini").c_str(), 0664);
                    return ini(dir) + ": refused: " + dir +
                           "/qxprv32.ini is writable by its group (mode 0664)";
                  }),
      providerRow("configuration directory writable by others",
                  [](const std::string &dir) {
                    (void)chmod(dir.c_str(), 0777);
                    return ini(dir) + ": refused: " + dir + " is writable by others (mode 0777)";
                  }),
      providerRow("configuration directory writable by its group",
                  [](const std::string &dir) {
                    (void)chmod(dir.c_str(), 0775);
                    return ini(dir) + ": refused: " + dir + " is writable by its group (mode 0775)";
                  }),
      providerRow("sticky configuration directory writable by all, a provider file of its own",
                  [](const std::string &dir) {
                    (void)chmod(dir.c_str(), 01777);
                    return std::string();
                  }),
      providerRow("modes of a build tree and of an install made with umask 022",
                  [](const std::string &dir) {
                    (void)chmod(dir.c_str(), 0755);
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    dropIns(dir, 0755, {{"p.ini", 0644}});
                    return std::string();
                  }),
      providerRow("link to a provider file in a directory others may write",
                  [](const std::string &dir) {
                    const std::string other = dir + "/open";
                    (void)mkdir(other.c_str(), 0755);
                    writeFile(other + "/qxprv32.ini", "[p]\napp=x\n");
                    (void)chmod((other + "/qxprv32.ini").c_str(), 0644);
                    (void)chmod(other.c_str(), 0777);
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    std::filesystem::create_symlink("open/qxprv32.ini", dir + "/qxprv32.ini");
                    return ini(dir) + ": refused: " + other + " is writable by others (mode 0777)";
                  }),
      providerRow("drop-in file writable by others",
                  [](const std::string &dir) {
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    dropIns(dir, 0755, {{"p.ini", 0666}});
                    const std::string file = dir + "/qxprv32.d/p.ini";
                    return "qxprv32.ini (" + file + "): refused: " + file +
                           " is writable by others (mode 0666)";
                  }),
      providerRow("drop-in directory writable by others",
                  [](const std::string &dir) {
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    dropIns(dir, 0777, {{"p.ini", 0644}});
                    const std::string d = dir + "/qxprv32.d";
                    return "qxprv32.ini (" + d + "): refused: " + d +
                           " is writable by others (mode 0777)";
                  }),
      providerRow("sticky drop-in directory writable by all",
                  [](const std::string &dir) {
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    dropIns(dir, 01777, {{"p.ini", 0644}});
                    const std::string d = dir + "/qxprv32.d";
                    return "qxprv32.ini (" + d + "): refused: " + d +
                           " is writable by others (mode 1777)";
                  }),
      providerRow("a refused drop-in file leaves the others",
                  [](const std::string &dir) {
                    std::filesystem::remove(dir + "/qxprv32.ini");
                    dropIns(dir, 0755, {{"a.ini", 0666}, {"b.ini", 0644}});
                    return std::string();
                  }),
  };
  // Only root can give a file to another user.
  if (geteuid() == 0) {
    rows.push_back(providerRow("provider file of another user", [](const std::string &dir) {
      (void)chown((dir + "/qxprv32.ini").c_str(), 4242, 4242);
      return ini(dir) + ": refused: " + dir +
             "/qxprv32.ini belongs to uid 4242, neither root nor this user";
    }));
  }
  return rows;
}

// Where a trace row points QXA_DEBUG_FILE, and what must come of it.
struct TraceSink {
  std::string file;     // QXA_DEBUG_FILE
  std::string refusal;  // the note's reason; empty: the trace goes to the file
  std::string watched;  // a file that must stay empty, if any
  // What the sink received, where it is not the file's bytes to read.
  std::function<std::string()> received = nullptr;
};

std::string bytesOf(const std::string &file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A trace row: `make` arranges a directory and names the sink; a failing
// load ("a/b") is traced there or, refused, on standard error after a
// note that says why.
Row traceRow(const std::string &what, std::function<TraceSink(const std::string &)> make) {
  return {what, [what, make = std::move(make)] {
            qxatest::TempDir dir;
            const TraceSink sink = make(dir.path());
            ScopedEnv debug("QXA_DEBUG", "1");
            ScopedEnv debugFile("QXA_DEBUG_FILE", sink.file.c_str());
            qxacs::rec::rereadTraceSettings();
            qxatest::Watchdog watchdog("tracing into " + what, 10);
            ::testing::internal::CaptureStderr();
            (void)QXDBPluginGetIDByName("a/b");
            const std::string err = ::testing::internal::GetCapturedStderr();
            qxacs::rec::rereadTraceSettings();
            const std::string prefix = "qxa[" + std::to_string(getpid()) + "]: ";
            const std::string line = R"(FAIL "a/b": not ASCII letters and digits)";
            Answers a;
            if (sink.file == "/dev/stderr") {
              a.push_back({"standard error", prefix + line + "\n", err});
            } else if (sink.refusal.empty()) {
              a.push_back({"standard error", "", err});
              if (sink.file != "/dev/null") {  // which keeps nothing to look at
                a.push_back({"what " + sink.file + " received", prefix + line + "\n",
                             sink.received ? sink.received() : bytesOf(sink.file)});
              }
            } else {
              a.push_back({"standard error",
                           prefix + "--   QXA_DEBUG_FILE " + sink.file + ": " + sink.refusal +
                               "; tracing here\n" + prefix + line + "\n",
                           err});
            }
            if (!sink.watched.empty()) {
              a.push_back({"bytes of " + sink.watched, "", bytesOf(sink.watched)});
            }
            (void)chmod(dir.path().c_str(), 0700);
            return a;
          }};
}

// A root-owned file of mode 0600 that no trace may reach, in `dir`.
std::string victim(const std::string &dir) {
  const std::string file = dir + "/victim";
  writeFile(file, "");
  (void)chmod(file.c_str(), 0600);
  return file;
}

// A subdirectory of `dir` with `mode`.
std::string subdir(const std::string &dir, mode_t mode) {
  const std::string d = dir + "/trdir";
  (void)mkdir(d.c_str(), 0700);
  (void)chmod(d.c_str(), mode);
  return d;
}

std::vector<Row> traceFileRows() {
  std::vector<Row> rows = {
      traceRow("trace file: a link in a directory others may write",
               [](const std::string &dir) {
                 const std::string open = subdir(dir, 0777);
                 const std::string target = victim(dir);
                 std::filesystem::create_symlink(target, open + "/trace.log");
                 return TraceSink{open + "/trace.log",
                                  "refused: " + open + " is writable by others (mode 0777)",
                                  target};
               }),
      traceRow("trace file: a link in a sound directory",
               [](const std::string &dir) {
                 const std::string sound = subdir(dir, 0755);
                 const std::string target = victim(dir);
                 std::filesystem::create_symlink(target, sound + "/trace.log");
                 return TraceSink{sound + "/trace.log",
                                  "refused: a symbolic link, which the trace file never follows",
                                  target};
               }),
      traceRow(
          "trace file: writable by others",
          [](const std::string &dir) {
            const std::string file = subdir(dir, 0755) + "/trace.log";
            writeFile(file, "");
            (void)chmod(file.c_str(), 0666);
            return TraceSink{file, "refused: " + file + " is writable by others (mode 0666)", file};
          }),
      traceRow("trace file: in a directory its group may write",
               [](const std::string &dir) {
                 const std::string group = subdir(dir, 0775);
                 return TraceSink{group + "/trace.log",
                                  "refused: " + group + " is writable by its group (mode 0775)",
                                  ""};
               }),
      traceRow("trace file: made in a sticky directory all may write",
               [](const std::string &dir) {
                 return TraceSink{subdir(dir, 01777) + "/trace.log", "", ""};
               }),
      traceRow("trace file: a link to a device in a directory others may write",
               [](const std::string &dir) {
                 const std::string open = subdir(dir, 0777);
                 std::filesystem::create_symlink("/dev/null", open + "/trace.log");
                 return TraceSink{open + "/trace.log",
                                  "refused: " + open + " is writable by others (mode 0777)", ""};
               }),
      traceRow("trace file: a hard link in a sticky directory all may write",
               [](const std::string &dir) {
                 const std::string open = subdir(dir, 01777);
                 const std::string target = victim(dir);
                 (void)link(target.c_str(), (open + "/trace.log").c_str());
                 return TraceSink{open + "/trace.log",
                                  "refused: a hard link in a directory others may write (its "
                                  "maker cannot be told) (" +
                                      open + "/trace.log)",
                                  target};
               }),
      traceRow("trace file: /dev/null",
               [](const std::string &) {
                 return TraceSink{"/dev/null", "", ""};
               }),
      traceRow("trace file: /dev/stderr",
               [](const std::string &) {
                 return TraceSink{"/dev/stderr", "", ""};
               }),
      traceRow("trace file: a terminal",
               [](const std::string &) {
                 // A pseudo-terminal in raw mode, so that lines arrive as written.
                 static const int master = posix_openpt(O_RDWR | O_NOCTTY);
                 (void)grantpt(master);
                 (void)unlockpt(master);
                 const std::string terminal = ptsname(master);
                 static const int keep = open(terminal.c_str(), O_RDWR | O_NOCTTY);
                 termios raw{};
                 (void)tcgetattr(keep, &raw);
                 cfmakeraw(&raw);
                 (void)tcsetattr(keep, TCSANOW, &raw);
                 return TraceSink{terminal, "", "", [] {
                                    std::string got;
                                    pollfd p{master, POLLIN, 0};
                                    char chunk[512];
                                    while (poll(&p, 1, 1000) > 0) {
                                      const ssize_t n = read(master, chunk, sizeof chunk);
                                      if (n <= 0) {
                                        break;
                                      }
                                      got.append(chunk, static_cast<size_t>(n));
                                      if (got.back() == '\n') {
                                        break;
                                      }
                                    }
                                    return got;
                                  }};
               }),
      traceRow("trace file: the process's own descriptor of a memfd, mode 0777",
               [](const std::string &) {
                 static const int memfd = memfd_create("trace", MFD_CLOEXEC);
                 (void)ftruncate(memfd, 0);
                 (void)lseek(memfd, 0, SEEK_SET);
                 return TraceSink{"/proc/self/fd/" + std::to_string(memfd), "", ""};
               }),
  };
  // Only root can give a file to another user, or make a device.
  if (geteuid() == 0) {
    rows.push_back(
        traceRow("trace file: a link to another user's device", [](const std::string &dir) {
          const std::string device = dir + "/null";
          (void)mknod(device.c_str(), S_IFCHR | 0620, makedev(1, 3));
          (void)chown(device.c_str(), 4242, 4242);
          const std::string link = subdir(dir, 0755) + "/trace.log";
          std::filesystem::create_symlink(device, link);
          return TraceSink{
              link, "refused: " + device + " belongs to uid 4242, neither root nor this user", ""};
        }));
    // Where fs.protected_hardlinks is off, anyone may link root's device
    // into /tmp; made here by root, the link is the same.
    rows.push_back(
        traceRow("trace file: a hard link to a device in a sticky directory all may "
                 "write",
                 [](const std::string &dir) {
                   const std::string open = subdir(dir, 01777);
                   const std::string device = open + "/null";
                   (void)mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3));
                   (void)link(device.c_str(), (open + "/trace.log").c_str());
                   return TraceSink{open + "/trace.log",
                                    "refused: " + open + " is writable by others (mode 1777)", ""};
                 }));
    rows.push_back(traceRow("trace file: another user's", [](const std::string &dir) {
      const std::string file = subdir(dir, 0755) + "/trace.log";
      writeFile(file, "");
      (void)chown(file.c_str(), 4242, 4242);
      return TraceSink{
          file, "refused: " + file + " belongs to uid 4242, neither root nor this user", file};
    }));
  }
  return rows;
}

// The fixture with one byte of its ELF header changed.
std::function<void(const std::string &)> patched(size_t offset, int delta) {
  return [offset, delta](const std::string &file) {
    std::string bytes = fixtureBytes();
    bytes[offset] = static_cast<char>(bytes[offset] + delta);
    writeFile(file, bytes);
  };
}

std::vector<Row> pluginFileRows() {
  std::vector<Row> rows;
  for (size_t size : {64, 1000, 3000, 5000, 10000}) {
    rows.push_back(fileRow("plugin file cut to " + std::to_string(size) + " bytes",
                           [size](const std::string &f) { writeFile(f, fixtureBytes(size)); }));
  }
  rows.push_back(fileRow("plugin file of the other ELF class",
                         patched(EI_CLASS, 3 - 2 * fixtureBytes(5)[EI_CLASS])));
  rows.push_back(
      fileRow("plugin file of another machine", patched(offsetof(ElfW(Ehdr), e_machine), 1)));
  rows.push_back(fileRow("plugin file that is text",
                         [](const std::string &f) { writeFile(f, "not a library\n"); }));
  rows.push_back(fileRow("FIFO as the plugin file",
                         [](const std::string &f) { (void)mkfifo(f.c_str(), 0600); }));
  rows.push_back(fileRow("directory as the plugin file",
                         [](const std::string &f) { std::filesystem::create_directory(f); }));
  return rows;
}

char gArg[] = "a=b";
astring *gVector[] = {gArg};

void *someNode() { return DBSupLoadNodeByName(DBSUP_NODE_TYPE_CLIP, "clip"); }

const std::string k255(255, 'n'), k256(256, 'n'), k300(300, 'n'), k10000(10000, 'n');

std::vector<Row> rows() {
  std::vector<Row> table = {
      nameRow("null name", nullptr),
      nameRow("empty name", ""),
      nameRow("dotted name", "lib.full"),
      nameRow("slashed name", "../fixtures/full"),
      nameRow("dot dot", ".."),
      nameRow("non-ASCII name", "f\xc3\xbcll"),
      nameRow("255 characters, no such plugin", k255.c_str()),
      nameRow("256 characters", k256.c_str()),
      nameRow("300 characters", k300.c_str()),
      nameRow("10000 characters", k10000.c_str()),
      {"count 0, -1, INT_MIN give null or 7",
       [] {
         void *clip = someNode();
         Answers a;
         for (int32_t count : {0, -1, INT_MIN}) {
           const std::string n = std::to_string(count);
           a.push_back({"DBSupCallNodeSend(clip, " + n + ", vector)", "null",
                        show(DBSupCallNodeSend(clip, count, gVector))});
           a.push_back({"QXDBPluginSendCmdW(clip, " + n + ", null)", "null",
                        show(QXDBPluginSendCmdW(clip, count, nullptr))});
           a.push_back({"DBSupCallNodeGetRequiredUserRights(clip, " + n + ", vector)", "7",
                        show(DBSupCallNodeGetRequiredUserRights(clip, count, gVector))});
         }
         return a;
       }},
      {"null vectors give null or 7",
       [] {
         void *clip = someNode();
         return Answers{
             {"DBSupCallNodeSend(clip, 1, null)", "null",
              show(DBSupCallNodeSend(clip, 1, nullptr))},
             {"DBSupCallNodeSendW(clip, 1, null)", "null",
              show(DBSupCallNodeSendW(clip, 1, nullptr))},
             {"DBSupCallNodeGetRequiredUserRights(clip, 1, null)", "7",
              show(DBSupCallNodeGetRequiredUserRights(clip, 1, nullptr))},
         };
       }},
      {"null, dangling-looking and random node IDs are not found",
       [] {
         someNode();
         int local = 0;
         Answers a;
         for (uintptr_t id : {uintptr_t{0}, uintptr_t{8}, uintptr_t{0xdeadbeef},
                              reinterpret_cast<uintptr_t>(&local), ~uintptr_t{0}}) {
           void *p = reinterpret_cast<void *>(id);
           a.push_back({"DBSupFindLoadedNodeByNodeID(" + show(p) + ")", "null",
                        show(DBSupFindLoadedNodeByNodeID(p))});
           a.push_back({"DBSupDeleteLoadedNodeByNodeID(" + show(p) + ")", "null",
                        show(DBSupDeleteLoadedNodeByNodeID(p))});
         }
         a.push_back({"DBSupFindLoadedNodeByName(\"clip\") afterwards", "a node",
                      DBSupFindLoadedNodeByName("clip") != nullptr ? "a node" : "null"});
         return a;
       }},
      {"operation codes 0, 20, 24, -1 match nothing",
       [] {
         void *clip = someNode();
         Answers a;
         for (int32_t code : {0, 20, 24, -1}) {
           a.push_back({"DBSupProcessLoadedNode(clip, " + std::to_string(code) + ")", "null",
                        show(DBSupProcessLoadedNode(clip, code))});
         }
         a.push_back({"DBSupFindLoadedNodeByNodeID(clip) afterwards", show(clip),
                      show(DBSupFindLoadedNodeByNodeID(clip))});
         return a;
       }},
      {"kinds -1 and 2 load nothing",
       [] {
         return Answers{
             {"DBSupNodeLoad(-1, \"clip\")", "null", show(DBSupNodeLoad(-1, "clip"))},
             {"DBSupNodeLoad(2, \"clip\")", "null", show(DBSupNodeLoad(2, "clip"))},
             {"DBSupLoadNodeByName(-1, \"full\")", "null", show(DBSupLoadNodeByName(-1, "full"))},
             {"DBSupLoadNodeByName(2, \"full\")", "null", show(DBSupLoadNodeByName(2, "full"))},
         };
       }},
      {"missing INI file",
       [] {
         Config config("[p]\napp=x\n");
         ScopedEnv gone("QXA_CONFIG_DIR", "/nonexistent");
         return Answers{{"DBSupPluginInstalledByName(\"p\") without the file", "0",
                         show(DBSupPluginInstalledByName("p"))}};
       }},
      {"relative configuration directory is ignored",
       [] {
         Config config("[p]\napp=x\n");
         ScopedEnv dot("QXA_CONFIG_DIR", ".");
         ScopedCwd inside(config.dir().path());
         return Answers{
             {"DBSupPluginInstalledByName(\"p\") with QXA_CONFIG_DIR=. beside a file that has it",
              "0", show(DBSupPluginInstalledByName("p"))}};
       }},
      {"FIFO as the provider file: no file, and no wait for a writer",
       [] {
         Config config("");
         const std::string file = config.dir().path() + "/qxprv32.ini";
         std::filesystem::remove(file);
         const int made = mkfifo(file.c_str(), 0600);
         qxatest::Watchdog watchdog("the installation check on a FIFO", 10);
         char value[16];
         uint32_t size = sizeof value;
         return Answers{
             {"mkfifo(qxprv32.ini)", "0", show(made)},
             {"DBSupPluginInstalledByName(\"p\") with a FIFO", "0",
              show(DBSupPluginInstalledByName("p"))},
             {"FWKReadINIFileValue(\"p\", \"app\", ...) with a FIFO", show(FWK_INI_NO_FILE),
              show(FWKReadINIFileValue("p", "app", 1, value, &size, nullptr, 0, "qxprv32.ini", 1))},
         };
       }},
      {"directory and device as the provider file: no file",
       [] {
         Config config("");
         const std::string file = config.dir().path() + "/qxprv32.ini";
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
         Answers a{{"DBSupPluginInstalledByName(\"p\") with a directory", "0",
                    show(DBSupPluginInstalledByName("p"))}};
         ScopedEnv dev("QXA_CONFIG_DIR", "/dev");
         char value[16];
         uint32_t size = sizeof value;
         a.push_back(
             {"FWKReadINIFileValue(..., \"null\", ...) in /dev", show(FWK_INI_NO_FILE),
              show(FWKReadINIFileValue("p", "app", 1, value, &size, nullptr, 0, "null", 1))});
         return a;
       }},
      iniRow("empty INI file", "", 0),
      iniRow("binary INI file",
             std::string("\x7f"
                         "ELF\x00\x01[p]\x00app=1\n\xff\xfe",
                         16),
             0),
      iniRow("10 MB INI file, section at the end",
             std::string(10 << 20, ';').append("\n[p]\napp=x\n"), 1),
      iniRow("CRLF INI file", "[q]\r\napp=q\r\n[p]\r\napp=p\r\n", 1),
      iniRow("BOM INI file", "\xEF\xBB\xBF[p]\napp=p\n", 1),
      iniRow("header without closing bracket ends the section before it",
             "[p]\nnote=x\n[echo\napp=echo\n", 0),
      iniRow("1 KB app value", "[p]\napp=" + std::string(1024, 'v') + "\n", 1),
      {"bypass variable set empty",
       [] {
         Config config("");
         qxatest::Bypass bypass;
         return Answers{
             {"DBSupPluginInstalledByName(\"anything\")", "1",
              show(DBSupPluginInstalledByName("anything"))},
             {"DBSupPluginInstalledByName(null)", "0", show(DBSupPluginInstalledByName(nullptr))},
         };
       }},
  };
  for (Row &row : pluginFileRows()) {
    table.push_back(std::move(row));
  }
  for (Row &row : providerFileRows()) {
    table.push_back(std::move(row));
  }
  for (Row &row : traceFileRows()) {
    table.push_back(std::move(row));
  }
  return table;
}

class BadInput : public qxatest::RegistryTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BadInput, AnswersAsDocumentedAndLeavesNothingBehind) {
  const Row &row = GetParam();
  {
    qxatest::Recording recording;
    for (const Answer &a : row.answers()) {
      EXPECT_EQ(a.got, a.expected) << row.what << ": " << a.call;
    }
  }
  // Only lib<letters and digits>.so (cut at 255 characters) ever reaches
  // the loader.
  for (const std::string &call : qxatest::calls({Call::LibLoad})) {
    const std::string file = call.substr(std::string("FWKLibLoad ").size());
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file.rfind("lib", 0), 0u) << file;
  }
  DBSupDetach();
  EXPECT_EQ(qxacs::rec::liveAllocs(), 0) << row.what;
  EXPECT_EQ(qxacs::rec::openLibs(), 0) << row.what;
  ASSERT_EQ(DBSupAttach(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(rows()), qxatest::NameFromWhat());

}  // namespace
