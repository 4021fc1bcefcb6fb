// The boundary between the library and plugin code: an exception thrown
// by an entry point never leaves the library. A host is C or C++ built
// by anyone; the C ABI promises it no exceptions, and one that passed
// through would skip the library's own cleanups.
#pragma once

#include <cxxabi.h>

namespace qxadb {

// The result of `call` (plugin code), or `failure` when it throws. The
// unwinding of a thread that is cancelled or exits (abi::__forced_unwind)
// must go on: it passes, and the cleanups of the frames above (the export
// context, the registry lock) run as it goes.
template <class Result, class Call>
[[gnu::always_inline]] inline Result contained(Result failure, Call &&call) {
  try {
    return call();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    return failure;
  }
}

template <class Call>
[[gnu::always_inline]] inline void contained(Call &&call) {
  try {
    call();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
  }
}

}  // namespace qxadb
