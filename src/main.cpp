#include <string_view>
#include <vector>

#include "io/platform.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  b1tob2::prepareProcess();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return b1tob2::startRun(b1tob2::hostPlatform(), arguments);
}
