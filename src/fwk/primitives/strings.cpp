// String helpers. ASCII only, independent of the locale.
#include "qxacs.h"
#include "report/quote.h"
#include "report/reason.h"
#include "report/recorder_seam.h"
#include "report/trace_sink.h"

namespace {
bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

extern "C" {

QXACS_API int FWKIsASCIIAlphaNumeric(const astring *name) {
  QXACS_NOTE(IsASCIIAlphaNumeric, name, 0);
  if (name == nullptr) {
    qxacs::reason::fail("no name (null)");
    return 1;
  }
  // An empty name is no plugin name.
  if (*name == '\0') {
    qxacs::reason::fail("\"\": an empty name");
    return 1;
  }
  for (const astring *p = name; *p != '\0'; ++p) {
    if (!isAsciiAlnum(static_cast<unsigned char>(*p))) {
      qxacs::reason::fail("%s: not ASCII letters and digits", qxacs::quoted(name).c_str());
      return 1;
    }
  }
  if (qxacs::trace::on()) {
    qxacs::trace::line(qxacs::trace::Status::Ok, "%s: ASCII letters and digits",
                       qxacs::quoted(name).c_str());
  }
  return 0;
}

QXACS_API size_t FWKUniStrlen(const ustring *text) {
  QXACS_NOTE(UniStrlen, nullptr, text);
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) {
      ++n;
    }
  }
  return n;
}

QXACS_API astring *strlwr(astring *text) {
  QXACS_NOTE(Strlwr, text, 0);
  if (text != nullptr) {
    for (astring *p = text; *p != '\0'; ++p) {
      if (*p >= 'A' && *p <= 'Z') {
        *p = static_cast<astring>(*p - 'A' + 'a');
      }
    }
  }
  return text;
}

}  // extern "C"
