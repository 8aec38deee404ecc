// The backtest command line.
#include <iostream>
#include <string>
#include <vector>

#include "backtest/cli.h"
#include "backtest/large_pages.inc"

// Hands the arguments after the program name to backtest_main and returns its result as the exit
// code.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return brontix::backtest_main(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                std::cerr);
}
