// String helpers. ASCII only, independent of the locale.
#include "config/config.h"
#include "qxacs.h"
#include "report/report.h"

extern "C" {

// Returns 0 for a valid name and 1 otherwise, so a caller must not read the result as a truth
// value. Each 1 comes with a reason.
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
  if (!qxacs::names::isPluginName(name)) {
    qxacs::reason::fail("%s: not ASCII letters and digits", qxacs::quoted(name).c_str());
    return 1;
  }
  if (qxacs::trace::on()) {
    qxacs::trace::line(qxacs::trace::Status::Ok, "%s: ASCII letters and digits",
                       qxacs::quoted(name).c_str());
  }
  return 0;
}

// Counts ustring units up to the zero unit, not bytes; null gives 0.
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

// Changes the caller's buffer in place, so it must be writable, and returns the same pointer; null
// comes back as null.
QXACS_API astring *strlwr(astring *text) {
  QXACS_NOTE(Strlwr, text, 0);
  if (text != nullptr) {
    for (astring *p = text; *p != '\0'; ++p) {
      *p = qxacs::names::lower(*p);
    }
  }
  return text;
}

}  // extern "C"
