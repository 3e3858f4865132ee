#include <windows.h>

#include "host/shell/key_translation.hpp"

namespace slatewing::host {

std::uint32_t modifier_mask() noexcept {
  auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  return modifier_mask_of(down(VK_CONTROL), down(VK_SHIFT), down(VK_MENU), down(VK_LWIN) || down(VK_RWIN));
}

}  // namespace slatewing::host
