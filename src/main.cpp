// The velto executable: the windowed application, its command line and its
// helper modes, all chosen by the process entry.
#include <iostream>
#include <string>
#include <vector>

#include "src/app/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int code = velto::app::main_entry(args, velto::app::default_modes(), std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
