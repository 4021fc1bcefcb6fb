#include "ini_parse.h"

#include <algorithm>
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

// Calls visit(section, key, value) for each key line inside a section, in
// file order, until it answers true.
template <class Visit>
void eachKey(std::string_view text, Visit visit) {
  text = withoutMark(text);
  std::optional<std::string_view> section;
  while (!text.empty()) {
    const std::string_view line = trim(nextLine(text));
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      // A header without its ']' still ends the section before it: the
      // keys after it belong to no section until the next good header.
      section = sectionName(line);
      continue;
    }
    if (!section) {
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos &&
        visit(*section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) {
      return;
    }
  }
}

}  // namespace

std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  std::optional<std::string_view> found;
  eachKey(text, [&](std::string_view s, std::string_view k, std::string_view v) {
    if (s == section && k == key) {
      found = v;
    }
    return found.has_value();
  });
  return found;
}

std::optional<std::string_view> valuePassing(std::string_view text, std::string_view section,
                                             std::string_view key, ValueTest test) {
  std::optional<std::string_view> found;
  eachKey(text, [&](std::string_view s, std::string_view k, std::string_view v) {
    if (s == section && k == key && test(v)) {
      found = v;
    }
    return found.has_value();
  });
  return found;
}

bool Index::before(const Entry &a, const Entry &b) {
  return a.section != b.section ? a.section < b.section : a.key < b.key;
}

Index::Index(std::string_view text) {
  eachKey(text, [this](std::string_view s, std::string_view k, std::string_view v) {
    entries_.push_back(Entry{s, k, v});
    return false;
  });
  // Sorted stably, so that of the entries of one section and key the first
  // in the file comes first; the repeats stay behind it, for valuePassing().
  std::stable_sort(entries_.begin(), entries_.end(), before);
  entries_.shrink_to_fit();
  for (const Entry &entry : entries_) {
    if (sections_.empty() || sections_.back() != entry.section) {
      sections_.push_back(entry.section);
    }
  }
}

std::optional<std::string_view> Index::find(std::string_view section, std::string_view key) const {
  const Entry wanted{section, key, {}};
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), wanted, before);
  if (it == entries_.end() || it->section != section || it->key != key) {
    return std::nullopt;
  }
  return it->value;
}

std::optional<std::string_view> Index::valuePassing(std::string_view section, std::string_view key,
                                                    ValueTest test) const {
  const Entry wanted{section, key, {}};
  const auto range = std::equal_range(entries_.begin(), entries_.end(), wanted, before);
  const auto it =
      std::find_if(range.first, range.second, [test](const Entry &e) { return test(e.value); });
  return it != range.second ? std::optional<std::string_view>(it->value) : std::nullopt;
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
