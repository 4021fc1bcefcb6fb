#include "check_cases.h"

#include <algorithm>

#include "utf16.h"

namespace qxadb::cli {
namespace {

using Narrow = std::vector<std::string>;
using Wide = std::vector<std::u16string>;

constexpr size_t k64KiB = 64 * 1024;
constexpr size_t k1MiB = 1024 * 1024;
constexpr int kManyArgs = 1000;

Narrow manyArgs() {
  Narrow v;
  for (int i = 0; i < kManyArgs; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
    // on "k" + std::to_string(i).
    std::string arg("k");
    arg += std::to_string(i);
    arg += "=v";
    arg += std::to_string(i);
    v.push_back(std::move(arg));
  }
  return v;
}

std::string highBytes() {
  std::string s;
  for (int b = 0x80; b <= 0xFF; ++b) {
    s.push_back(static_cast<char>(b));
  }
  return s;
}

// The wide form keeps the units 0x80-0xFF themselves (as UTF-8 they are
// malformed and would become replacement characters) and adds the two
// noncharacters.
Wide highUnits() {
  std::u16string s;
  for (char16_t u = 0x80; u <= 0xFF; ++u) {
    s.push_back(u);
  }
  s += u"\uFFFE\uFFFF";
  return {u"key=" + s, s + u"=v"};
}

// A string of 16-bit units, surrogates included, which no UTF-8 literal
// can spell.
std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

const CheckCase kCases[] = {
    {"one_arg", "one key=value argument", [] { return Narrow{"key=value"}; }, nullptr},
    {"many_args", "1000 arguments", manyArgs, nullptr},
    {"empty_string", "one empty string", [] { return Narrow{""}; }, nullptr},
    {"empty_among", "an empty string between two arguments",
     [] {
       return Narrow{"a=1", "", "b=2"};
     },
     nullptr},
    {"no_equals", "an argument without '='", [] { return Narrow{"noequals"}; }, nullptr},
    {"no_equals_among", "an argument without '=' between two arguments",
     [] {
       return Narrow{"a=1", "bare", "b=2"};
     },
     nullptr},
    {"empty_key", "an empty key", [] { return Narrow{"=value"}; }, nullptr},
    {"empty_value", "an empty value", [] { return Narrow{"key="}; }, nullptr, OnCommand::Keys},
    {"equals_only", "the argument \"=\"", [] { return Narrow{"="}; }, nullptr},
    {"many_equals", "'=' inside the value", [] { return Narrow{"a==b=c="}; }, nullptr,
     OnCommand::Keys},
    {"duplicate_keys", "one key three times",
     [] {
       return Narrow{"key=1", "key=2", "key=3"};
     },
     nullptr, OnCommand::Keys},
    {"value_64k", "a value of 64 KiB", [] { return Narrow{"key=" + std::string(k64KiB, 'v')}; },
     nullptr, OnCommand::Keys},
    {"value_1m", "a value of 1 MiB", [] { return Narrow{"key=" + std::string(k1MiB, 'v')}; },
     nullptr, OnCommand::Keys},
    {"key_64k", "a key of 64 KiB", [] { return Narrow{std::string(k64KiB, 'k') + "=value"}; },
     nullptr},
    {"high_bytes", "bytes 0x80-0xFF in a key and a value",
     [] {
       return Narrow{"key=" + highBytes(), highBytes() + "=v"};
     },
     highUnits, OnCommand::Keys},
    {"control_bytes", "control characters and an escape sequence",
     [] {
       return Narrow{"key=\x01\x02\t\r\n\x1b[2J\x7f", "\x1b]0;x\x07=v"};
     },
     nullptr, OnCommand::Keys},
    {"format_text", "printf conversions: %s %n %p %x",
     [] {
       return Narrow{"key=%s%n%s%n", "%x%x%x%x=%p%p%p", "key=%99999999d", "%n=%n%n"};
     },
     nullptr, OnCommand::Keys},
    {"lone_high_surrogate", "a high surrogate with nothing after it", nullptr,
     [] {
       return Wide{units({'k', '=', 0xD800})};
     },
     OnCommand::Keys},
    {"lone_low_surrogate", "a low surrogate with no high one before it", nullptr,
     [] {
       return Wide{units({'k', '=', 0xDC00, 'x'})};
     },
     OnCommand::Keys},
    {"reversed_surrogates", "a low surrogate, then a high one", nullptr,
     [] {
       return Wide{units({'k', '=', 0xDC00, 0xD800})};
     },
     OnCommand::Keys},
    {"surrogate_before_equals", "a high surrogate followed by '='", nullptr,
     [] {
       return Wide{units({0xD83D, '=', 'v'})};
     }},
};

// The hostile vector `hostile` applied to the working command.
template <class String>
std::vector<String> applied(OnCommand how, const std::vector<String> &command,
                            const std::vector<String> &hostile) {
  std::vector<String> out;
  if (how == OnCommand::Append) {
    out = command;
    out.insert(out.end(), hostile.begin(), hostile.end());
    return out;
  }
  for (const String &argument : command) {
    const size_t equals = argument.find('=');
    if (equals == String::npos) {
      out.push_back(argument);  // no key to give another value
      continue;
    }
    for (const String &h : hostile) {
      const size_t at = h.find('=');
      out.push_back(argument.substr(0, equals + 1) + (at == String::npos ? h : h.substr(at + 1)));
    }
  }
  return out;
}

// The wide form of a case alone.
Wide wideOf(const CheckCase &c) {
  if (c.wide != nullptr) {
    return c.wide();
  }
  Wide out;
  for (const std::string &s : c.narrow()) {
    out.push_back(toUtf16(s));
  }
  return out;
}

}  // namespace

std::vector<PlannedCase> planCases(bool wide, bool withCommand) {
  std::vector<PlannedCase> plan;
  if (withCommand) {
    plan.push_back({"command", "the command as given", nullptr, true});
    for (const CheckCase &c : kCases) {
      if (c.narrow != nullptr || wide) {
        plan.push_back({std::string("command+") + c.name,
                        std::string("the command") +
                            (c.onCommand == OnCommand::Keys ? ", each key with: " : ", then: ") +
                            c.what,
                        &c, true});
      }
    }
  }
  for (const CheckCase &c : kCases) {
    if (c.narrow != nullptr || wide) {
      plan.push_back({c.name, c.what, &c, false});
    }
  }
  return plan;
}

const PlannedCase *findCase(const std::vector<PlannedCase> &plan, std::string_view name) {
  const auto it = std::find_if(plan.begin(), plan.end(),
                               [name](const PlannedCase &c) { return c.name == name; });
  return it == plan.end() ? nullptr : &*it;
}

std::vector<std::string> narrowVector(const PlannedCase &c,
                                      const std::vector<std::string> &command) {
  if (c.hostile == nullptr) {
    return command;
  }
  const Narrow alone = c.hostile->narrow();
  return c.onCommand ? applied(c.hostile->onCommand, command, alone) : alone;
}

std::vector<std::u16string> wideVector(const PlannedCase &c,
                                       const std::vector<std::string> &command) {
  Wide wideCommand;
  for (const std::string &s : command) {
    wideCommand.push_back(toUtf16(s));
  }
  if (c.hostile == nullptr) {
    return wideCommand;
  }
  const Wide alone = wideOf(*c.hostile);
  return c.onCommand ? applied(c.hostile->onCommand, wideCommand, alone) : alone;
}

}  // namespace qxadb::cli
