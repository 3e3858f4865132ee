#pragma once
// A command runner for native tests that check against Debian's tools.

#include <cstdio>
#include <string>

namespace slatewing::testing {

// Runs a command (built by the test, never from outside input) and returns
// its stdout; `status`, when given, receives pclose's status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

}  // namespace slatewing::testing
