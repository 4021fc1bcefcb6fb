#include "ini_parse.h"

#include <cstring>

namespace qxacs::ini {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
  if (line.empty() || line.front() != '[') {
    return std::nullopt;
  }
  const size_t close = line.find(']');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  return trim(line.substr(1, close - 1));
}

// Cuts the next line (without its '\n') off the front of `rest`.
std::string_view nextLine(std::string_view &rest) {
  const void *nl = std::memchr(rest.data(), '\n', rest.size());
  const size_t len = nl != nullptr
                         ? static_cast<size_t>(static_cast<const char *>(nl) - rest.data())
                         : rest.size();
  std::string_view line = rest.substr(0, len);
  rest.remove_prefix(nl != nullptr ? len + 1 : len);
  return line;
}

// `text` without its byte-order mark.
std::string_view withoutMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

}  // namespace

std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  text = withoutMark(text);
  bool inSection = false;
  while (!text.empty()) {
    const std::string_view line = trim(nextLine(text));
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      // A header without its ']' still ends the section before it: the
      // keys after it belong to no section until the next good header.
      const auto name = sectionName(line);
      inSection = name && *name == section;
      continue;
    }
    if (!inSection) {
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
      return trim(line.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> sectionNames(std::string_view text) {
  text = withoutMark(text);
  std::vector<std::string_view> names;
  while (!text.empty()) {
    if (const auto name = sectionName(trim(nextLine(text)))) {
      names.push_back(*name);
    }
  }
  return names;
}

}  // namespace qxacs::ini
