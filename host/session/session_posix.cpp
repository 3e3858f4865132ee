// Off Windows the computer has no NetBIOS or DNS name for the tablet; only
// the environment's COMPUTERNAME is read. There is no window to wake.

#include <cstdlib>

#include "base/utf8.hpp"
#include "host/session/session.hpp"

namespace slatewing::host {
namespace {

class EnvironmentNames final : public ComputerNamePort {
 public:
  std::optional<std::string> computer_name(ComputerNameFormat) override { return std::nullopt; }
  std::optional<std::string> environment_computer_name() override {
    const char* v = std::getenv("COMPUTERNAME");
    if (!v || !utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
  }
};

}  // namespace

ComputerNamePort& system_computer_names() {
  static EnvironmentNames names;
  return names;
}

void post_ui_refresh(void*) {}

}  // namespace slatewing::host
