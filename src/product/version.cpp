#include "src/product/version.h"

#include "velto_build_info.h"

namespace velto::product {
// The configured text comes from a literal, so it ends in a NUL.
const char* version_text() {
  return build_info::version.data();
}
}  // namespace velto::product
