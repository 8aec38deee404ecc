// The history-export command line.
#include "backtest/history_export.h"
#include "backtest/large_pages.inc"

#include <iostream>
#include <string>
#include <vector>

// Passes the arguments, without the program name, to history_export_main, whose return value
// becomes the exit status.
int main(int argc, char** argv) {
  return brontix::history_export_main(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                      std::cerr);
}
