// The command vectors of `qxadb check`: hostile, but each one a vector
// that a host may legally send (a count of 1 or more, no NULL string).
// With a working command given on the line (one the plugin answers), each
// hostile case runs built on it as well as alone, so that the cases reach
// the code behind the plugin's answer, not only its refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxadb::cli {

// How a hostile case changes a working command.
enum class OnCommand {
  Append,  // the command, then the case's strings
  Keys,    // each key of the command once with each of the case's values
};

struct CheckCase {
  const char *name;  // what the author passes to --case
  const char *what;  // one line for the listing
  // The 8-bit vector; NULL for a case that only the wide pair gets.
  std::vector<std::string> (*narrow)();
  // The wide vector; NULL when it is the 8-bit one converted from UTF-8.
  std::vector<std::u16string> (*wide)();
  OnCommand onCommand = OnCommand::Append;
};

// One case of a run: the working command itself, a hostile case built on
// it, or a hostile case alone.
struct PlannedCase {
  std::string name;          // "command", "command+NAME" or "NAME"
  std::string what;          // one line for the listing
  const CheckCase *hostile;  // NULL for the command itself
  bool onCommand;            // built on the working command
};

// The cases of a run, in order: with a command, the command itself and
// each hostile case built on it, then each hostile case alone. The cases
// that only the wide pair gets are left out unless `wide`.
std::vector<PlannedCase> planCases(bool wide, bool withCommand);

// The case of that name in `plan`, or NULL.
const PlannedCase *findCase(const std::vector<PlannedCase> &plan, std::string_view name);

// The case's vector for the 8-bit pair and for the wide one, the working
// command `command` (UTF-8, as given on the line) applied.
std::vector<std::string> narrowVector(const PlannedCase &c,
                                      const std::vector<std::string> &command);
std::vector<std::u16string> wideVector(const PlannedCase &c,
                                       const std::vector<std::string> &command);

}  // namespace qxadb::cli
