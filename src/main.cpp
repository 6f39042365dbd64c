#include <string>
#include <string_view>
#include <vector>

#include "io/platform.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  b1tob2::prepareProcess();
  const std::vector<std::string> arguments = b1tob2::programArguments(argc, argv);
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  return b1tob2::startRun(b1tob2::hostPlatform(), words);
}
