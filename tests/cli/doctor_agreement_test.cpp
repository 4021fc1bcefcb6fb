// qxadb doctor and the library agree: for each way a load can go, doctor's
// verdict for the kind is the library's answer, with the library's reason.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "load_cases.h"

extern char **environ;

namespace {

using qxatest::LoadCase;

// Standard output of `qxadb doctor NAME`, in this process's environment.
std::string doctor(const std::string &name) {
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
  std::string command = "doctor";
  std::string arg = name;
  char *argv[] = {program.data(), command.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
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

// The last line of doctor's part for the kind: its verdict.
std::string verdictFor(const std::string &output, int32_t kind) {
  const std::string header = kind == DBSUP_NODE_TYPE_PLUGIN ? "as a plugin (" : "as a CLI plugin (";
  std::istringstream lines(output);
  std::string verdict;
  bool inPart = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("as a ", 0) == 0) {
      inPart = line.rfind(header, 0) == 0;
    } else if (inPart) {
      verdict = line;
    }
  }
  return verdict;
}

class DoctorAgrees : public qxatest::RegistryTest,
                     public ::testing::WithParamInterface<LoadCase> {};

TEST_P(DoctorAgrees, WithTheLibrary) {
  const LoadCase &c = GetParam();
  qxatest::CaseSettings settings(c);
  const auto [loaded, reason] = qxatest::loadAsHost(c);
  const std::string output = doctor(c.name);
  const std::string verdict = verdictFor(output, c.kind);
  if (loaded) {
    EXPECT_EQ(verdict, "  ok    loads") << output;
  } else {
    EXPECT_EQ(verdict, "  FAIL  does not load: " + reason) << output;
  }
  EXPECT_EQ(loaded, c.loads);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoctorAgrees, ::testing::ValuesIn(qxatest::loadCases()),
                         [](const auto &info) { return qxatest::caseName(info.param); });

}  // namespace
