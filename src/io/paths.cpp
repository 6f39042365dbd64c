#include "io/paths.h"

namespace b1tob2 {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string pathBeside(const std::string& path, std::string_view name) {
  if (path.find('/') == std::string::npos) return std::string(name);
  std::string beside = directoryOf(path);
  if (beside != "/") beside += '/';
  beside.append(name);
  return beside;
}

}  // namespace b1tob2
