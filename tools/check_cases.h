// The command vectors of `qxadb check`: hostile, but each one a vector
// that a host may legally send (a count of 1 or more, no NULL string).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxadb::cli {

struct CheckCase {
  const char *name;  // what the author passes to --case
  const char *what;  // one line for the listing
  // The 8-bit vector; NULL for a case that only the wide pair gets.
  std::vector<std::string> (*narrow)();
  // The wide vector; NULL when it is the 8-bit one converted from UTF-8.
  std::vector<std::u16string> (*wide)();
};

// Every case, in the order they run.
std::span<const CheckCase> checkCases();
// The case of that name, or NULL.
const CheckCase *findCheckCase(std::string_view name);
// The case's vector for the wide pair.
std::vector<std::u16string> wideVector(const CheckCase &c);

}  // namespace qxadb::cli
