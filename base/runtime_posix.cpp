#include "base/runtime.hpp"

#include <pthread.h>

namespace slatewing::async {

void set_current_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes plus the terminator; longer names are refused.
  std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace slatewing::async
