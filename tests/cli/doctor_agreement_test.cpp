// qxadb doctor and the library agree: for each way a load can go, doctor's
// verdict for the kind is the library's answer, with the library's reason.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "load_cases.h"

extern char **environ;

namespace {

using qxatest::LoadCase;

// Standard output of qxadb with `args`, in this process's environment.
std::string qxadb(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return "";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = QXADB_CLI;
  std::vector<char *> argv = {program.data()};
  for (std::string &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(got));
  }
  close(out[0]);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

const char *kindName(int32_t kind) {
  return kind == DBSUP_NODE_TYPE_PLUGIN ? "plugin" : "CLI plugin";
}

// The last line of doctor's part for the kind: its verdict.
std::string verdictFor(const std::string &output, int32_t kind) {
  const std::string header = std::string("as a ") + kindName(kind);
  std::istringstream lines(output);
  std::string verdict;
  bool inPart = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("as a ", 0) == 0) {
      inPart = line == header;
    } else if (inPart) {
      verdict = line;
    }
  }
  return verdict;
}

// Whether doctor's first line says the name loads as the other kind.
bool otherKindLoads(const std::string &output, int32_t kind) {
  const std::string firstLine = output.substr(0, output.find('\n'));
  const std::string other = kind == DBSUP_NODE_TYPE_PLUGIN ? "CLI plugin" : "plugin";
  return firstLine.find("loads as a " + other) != std::string::npos ||
         firstLine.find("loads as a plugin and as a CLI plugin") != std::string::npos;
}

// The install's plugin directory differs between the recording framework
// of the test and the front end's own, which lie in directories of their
// own; each is written {default}.
std::string withDefault(std::string text, const std::string &dir) {
  for (size_t at = text.find(dir); !dir.empty() && at != std::string::npos;
       at = text.find(dir, at)) {
    text.replace(at, dir.size(), "{default}");
  }
  return text;
}

// The front end's install plugin directory: the last it lists.
std::string frontEndDefault() {
  std::istringstream lines(qxadb({"--version"}));
  std::string dir;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("plugin dir: ", 0) == 0) {
      dir = line.substr(std::string("plugin dir: ").size());
    }
  }
  return dir;
}

class DoctorAgrees : public qxatest::RegistryTest,
                     public ::testing::WithParamInterface<LoadCase> {};

TEST_P(DoctorAgrees, WithTheLibrary) {
  const LoadCase &c = GetParam();
  qxatest::CaseSettings settings(c);
  const auto [loaded, reason] = qxatest::loadAsHost(c);
  const std::string output = qxadb({"doctor", c.name});
  const std::string verdict = withDefault(verdictFor(output, c.kind), frontEndDefault());
  const std::string why = withDefault(reason, FWKGetInstallPluginDir());
  if (loaded) {
    EXPECT_EQ(verdict, "  ok    loads") << output;
  } else if (otherKindLoads(output, c.kind)) {
    EXPECT_EQ(verdict, std::string("  --    not a ") + kindName(c.kind) + ": " + why) << output;
  } else {
    EXPECT_EQ(verdict, "  FAIL  does not load: " + why) << output;
  }
  EXPECT_EQ(loaded, c.loads);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoctorAgrees, ::testing::ValuesIn(qxatest::loadCases()),
                         qxatest::NameFromWhat());

}  // namespace
