#include <string>
#include <vector>

#include "main/program_main.h"

int main(int argc, char** argv) {
  // The program name is never looked at.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vellorin::shell::program_main(arguments);
}
