#pragma once
// The error rule of the command-line programs: what a run raises becomes its message on `err` and
// an exit status.
#include <functional>
#include <ostream>

#include "core/errors.h"
#include "core/py.h"

namespace brontix {

// Runs `body` and answers its status. ExitRequest gives its code; KeyError prints
// "KeyError: '<key>'" and any other error its message on `err` (after flushing `out`), with 1.
inline int run_guarded(std::ostream& out, std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const ExitRequest& e) {
    return e.code;
  } catch (const StopRequest& e) {
    out.flush();
    err << e.what() << "\n";
    return 1;
  } catch (const KeyError& e) {
    out.flush();
    err << "KeyError: " << py::repr(e.key()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace brontix
