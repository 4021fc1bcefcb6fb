// Runs a call under the module's export context, captured at attach, and
// puts the caller's context back before returning, on every path.
#pragma once

#include <type_traits>

#include "qxadb.h"

namespace qxadb {

template <class Call>
auto inModuleContext(Call &&call) {
  FWKExportContext save;
  FWKSetExportContext(&save, &origECI);
  if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
    call();
    FWKResetExportContext(&save);
  } else {
    auto result = call();
    FWKResetExportContext(&save);
    return result;
  }
}

}  // namespace qxadb
