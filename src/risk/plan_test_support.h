/*
 * Lets GoogleTest print a Plan field by field in Python notation when a comparison fails.
 */
#pragma once
// Readable test output for plans.
#include <ostream>

#include "core/py.h"
#include "risk/plan.h"

namespace brontix {

// Must stay in Plan's namespace, where argument-dependent lookup finds it.
inline void PrintTo(const Plan& p, std::ostream* os) {
  *os << "Plan(" << (p.ok ? "True" : "False") << ", " << py::repr(p.reason) << ", "
      << py::repr(p.side) << ", " << py::repr(p.volume) << ", " << py::repr(p.entry) << ", "
      << py::repr(p.sl) << ", " << py::repr(p.tp) << ", " << py::repr(p.risk_usd) << ", "
      << py::repr(p.rr) << ")";
}

}  // namespace brontix
