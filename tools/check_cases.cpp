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
    {"empty_value", "an empty value", [] { return Narrow{"key="}; }, nullptr},
    {"equals_only", "the argument \"=\"", [] { return Narrow{"="}; }, nullptr},
    {"many_equals", "'=' inside the value", [] { return Narrow{"a==b=c="}; }, nullptr},
    {"duplicate_keys", "one key three times",
     [] {
       return Narrow{"key=1", "key=2", "key=3"};
     },
     nullptr},
    {"value_64k", "a value of 64 KiB", [] { return Narrow{"key=" + std::string(k64KiB, 'v')}; },
     nullptr},
    {"value_1m", "a value of 1 MiB", [] { return Narrow{"key=" + std::string(k1MiB, 'v')}; },
     nullptr},
    {"key_64k", "a key of 64 KiB", [] { return Narrow{std::string(k64KiB, 'k') + "=value"}; },
     nullptr},
    {"high_bytes", "bytes 0x80-0xFF in a key and a value",
     [] {
       return Narrow{"key=" + highBytes(), highBytes() + "=v"};
     },
     highUnits},
    {"control_bytes", "control characters and an escape sequence",
     [] {
       return Narrow{"key=\x01\x02\t\r\n\x1b[2J\x7f", "\x1b]0;x\x07=v"};
     },
     nullptr},
    {"format_text", "printf conversions: %s %n %p %x",
     [] {
       return Narrow{"key=%s%n%s%n", "%x%x%x%x=%p%p%p", "key=%99999999d", "%n=%n%n"};
     },
     nullptr},
    {"lone_high_surrogate", "a high surrogate with nothing after it", nullptr,
     [] {
       return Wide{units({'k', '=', 0xD800})};
     }},
    {"lone_low_surrogate", "a low surrogate with no high one before it", nullptr,
     [] {
       return Wide{units({'k', '=', 0xDC00, 'x'})};
     }},
    {"reversed_surrogates", "a low surrogate, then a high one", nullptr,
     [] {
       return Wide{units({'k', '=', 0xDC00, 0xD800})};
     }},
    {"surrogate_before_equals", "a high surrogate followed by '='", nullptr,
     [] {
       return Wide{units({0xD83D, '=', 'v'})};
     }},
};

}  // namespace

std::span<const CheckCase> checkCases() { return kCases; }

const CheckCase *findCheckCase(std::string_view name) {
  const auto *it = std::find_if(std::begin(kCases), std::end(kCases),
                                [name](const CheckCase &c) { return name == c.name; });
  return it == std::end(kCases) ? nullptr : it;
}

std::vector<std::u16string> wideVector(const CheckCase &c) {
  if (c.wide != nullptr) {
    return c.wide();
  }
  Wide out;
  for (const std::string &s : c.narrow()) {
    out.push_back(toUtf16(s));
  }
  return out;
}

}  // namespace qxadb::cli
