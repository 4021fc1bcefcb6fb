// A JSON text written value by value, for the front end's --json output:
// one object or array, its members in the order written, on one line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxadb::cli {

class JsonWriter {
 public:
  JsonWriter &beginObject();
  JsonWriter &endObject();
  JsonWriter &beginArray();
  JsonWriter &endArray();
  // The name of the object member whose value comes next.
  JsonWriter &key(std::string_view name);
  // A string: well-formed UTF-8 is kept, a byte that is not part of it
  // becomes U+FFFD, and quotes, backslashes and controls are escaped.
  JsonWriter &value(std::string_view text);
  JsonWriter &value(const char *text) { return value(std::string_view(text)); }
  JsonWriter &value(bool yes);
  JsonWriter &value(long number);
  JsonWriter &null();
  // A string, or null when `text` is empty.
  JsonWriter &valueOrNull(std::string_view text);

  // The text, with a newline at its end.
  std::string text() const { return out_ + "\n"; }

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

}  // namespace qxadb::cli
