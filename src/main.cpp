// The velto executable.
#include <cstdio>

#include "src/app/version.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    std::fprintf(stderr, "velto %s: this build has no command line yet\n", velto::app::version_text());
    return 1;
  }
  std::fprintf(stderr, "velto %s: this build has no window yet\n", velto::app::version_text());
  return 0;
}
