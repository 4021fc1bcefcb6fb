/*
 * Builds JSON text by appending to one string. Values, keys and container openings first pass
 * through beforeValue, which decides on a comma from a stack holding one flag per open container.
 * The caller pairs each begin with its end and follows each key with one value.
 */
#include "json.h"

#include <cstdio>

#include "utf16.h"

namespace qxadb::cli {
namespace {

// Well-formed UTF-8, through the 16-bit form and back: a malformed byte
// comes back as U+FFFD.
std::string wellFormed(std::string_view text) {
  const std::u16string wide = toUtf16(std::string(text));
  return toUtf8(reinterpret_cast<const uint16_t *>(wide.c_str()));
}

std::string quotedJson(std::string_view text) {
  std::string out = "\"";
  for (const char ch : wellFormed(text)) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // controls.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

void JsonWriter::beforeValue() {
  // The comma, if due, went before the key.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    // In [1,2] the 1 finds true and clears it; the 2 finds false and writes the comma.
    out_ += first_.back() ? "" : ",";
    first_.back() = false;
  }
}

JsonWriter &JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  // Pushed after beforeValue, which must update the enclosing container's flag, not this one's.
  first_.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter &JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ += quotedJson(name) + ":";
  afterKey_ = true;
  return *this;
}

JsonWriter &JsonWriter::value(std::string_view text) {
  beforeValue();
  out_ += quotedJson(text);
  return *this;
}

JsonWriter &JsonWriter::value(bool yes) {
  beforeValue();
  out_ += yes ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::value(long number) {
  beforeValue();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter &JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter &JsonWriter::valueOrNull(std::string_view text) {
  return text.empty() ? null() : value(text);
}

}  // namespace qxadb::cli
