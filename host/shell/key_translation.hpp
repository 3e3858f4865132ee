#pragma once
// Recorded keys: a Windows virtual-key code and the modifiers held become the
// tablet's key code (Apple virtual key codes) and modifier mask. Exactly 57
// keys are recordable; every other code has no translation.

#include <cstdint>
#include <optional>

namespace slatewing::host {

std::optional<std::uint16_t> apple_key_code(std::uint16_t virtual_key) noexcept;

// 1 Ctrl, 2 Shift, 4 Alt, 8 Windows key.
constexpr std::uint32_t modifier_mask_of(bool ctrl, bool shift, bool alt, bool windows_key) noexcept {
  return (ctrl ? 1u : 0u) | (shift ? 2u : 0u) | (alt ? 4u : 0u) | (windows_key ? 8u : 0u);
}

#ifdef _WIN32
// The modifiers as the calling thread's key state reports them (GetKeyState),
// i.e. at the time the key message was processed.
std::uint32_t modifier_mask() noexcept;
#endif

}  // namespace slatewing::host
