// Natively there are no named pipes: the server thread only lives until it is
// told to stop, so the device's start and stop order can still be tested.
#include "driver/os_sync.hpp"
#include "driver/pipe_server.hpp"

namespace slatewing::idd {

namespace {
std::wstring& name_slot() {
  static std::wstring name = display_pipe::kPipeName;
  return name;
}
}  // namespace

const std::wstring& pipe_name() { return name_slot(); }
void set_pipe_name(std::wstring name) { name_slot() = std::move(name); }

std::uint32_t pipe_server_main(IddDevice& d) {
  if (!d.pipe_stop_event) return 0;
  os::wait_one(d.pipe_stop_event->native(), os::kInfinite);
  return 0;
}

}  // namespace slatewing::idd
