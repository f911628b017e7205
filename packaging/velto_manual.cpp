// Prints the manual page velto(1), written from the command line's own definition. Run by the build; the
// page is installed, never kept in the repository, so it cannot drift from the help.
#include <cstdio>

#include "src/app/command_line.h"

int main() {
  const std::string page = velto::app::command_line_manual();
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
