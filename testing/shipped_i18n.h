#pragma once
// The translation table of the shipped web/i18n.json, for tests that check the English of the
// texts their module produces. Include only from test programs (they define BRONTIX_SOURCE_DIR).
#include <fstream>
#include <sstream>
#include <string>

#include "config/i18n_table.h"
#include "core/json.h"

namespace brontix::testing {

// Fills `table` from the repository's web/i18n.json; a missing or broken file throws.
inline void load_shipped_i18n(i18n::Table& table) {
  std::ifstream in(std::string(BRONTIX_SOURCE_DIR) + "/web/i18n.json", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  i18n::Table::build(py::loads(s.str()), table);
}

}  // namespace brontix::testing
