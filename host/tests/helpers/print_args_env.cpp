// Test helper: prints what it was started with, so that tests can see exactly
// the arguments, environment and working directory a spawn gave a program.
// One line per item, each value in hex so that no terminal translation can
// change it: "A <hex>" per argument after the program name, "E <hex>" per
// environment entry, "C <hex>" for the working directory, then "END".
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace {
void print(char kind, const std::string& value) {
  static constexpr char s_hex[] = "0123456789abcdef";
  std::string line{kind};
  line.push_back(' ');
  for (unsigned char c : value) {
    line.push_back(s_hex[c >> 4]);
    line.push_back(s_hex[c & 0xF]);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) print('A', argv[i]);
  for (char** entry = environ; *entry; ++entry) print('E', *entry);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) print('C', cwd);
  std::fputs("END\n", stdout);
  std::fflush(stdout);
  return 0;
}
