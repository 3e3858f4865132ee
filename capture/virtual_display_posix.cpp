// The driver and its pipe exist only on Windows: natively every open of the
// system's pipe and every display-configuration step is Unsupported.
#include "capture/virtual_display.hpp"

namespace slatewing::capture {
namespace {

class NoControlPipe final : public ControlPipeConnector {
 public:
  Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> open() override {
    return fail(VirtualDisplayControlError::unsupported());
  }
};

}  // namespace

std::unique_ptr<ControlPipeConnector> system_control_pipe(std::wstring, std::uint32_t) {
  return std::make_unique<NoControlPipe>();
}

Status<VirtualDisplayControlError> apply_display_mode(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t) {
  return fail(VirtualDisplayControlError::unsupported());
}

Status<VirtualDisplayControlError> extend_topology() { return fail(VirtualDisplayControlError::unsupported()); }

}  // namespace slatewing::capture
