/*
 * Fills one INPUT record for each key, character or wheel step and hands it to SendInput. It keeps
 * no state, so the backend can be shared, and pairing each key-down with its key-up is up to the
 * caller.
 */
#include <windows.h>

#include "host/input/keyboard_injector.hpp"

namespace slatewing::host {

namespace {

// Keys whose scan code carries the E0 prefix; without the extended flag an
// application that reads it sees the numeric keypad's key instead.
bool is_extended_key(std::uint16_t vk) noexcept {
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS: return true;
    default: return false;
  }
}

Status<Win32Error> send(INPUT& in) {
  // SendInput returns how many records it inserted, so anything but 1 is a failure, and the error
  // code is read before another call can change it.
  if (::SendInput(1, &in, sizeof in) == 1) return {};
  return fail(Win32Error{static_cast<std::uint32_t>(::GetLastError())});
}

class Win32KeyBackend final : public KeyBackend {
 public:
  Status<Win32Error> send_key(std::uint16_t virtual_key, bool down) override {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtual_key;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (is_extended_key(virtual_key) ? KEYEVENTF_EXTENDEDKEY : 0);
    return send(in);
  }

  Status<Win32Error> send_unicode(char16_t unit, bool down) override {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    // The virtual key stays 0, as KEYEVENTF_UNICODE requires, and the scan code field carries the
    // character.
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return send(in);
  }

  Status<Win32Error> send_wheel(bool horizontal, std::int32_t amount) override {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // The field is unsigned but read as signed for the wheel: -120 travels as 0xFFFFFF88.
    in.mi.mouseData = static_cast<DWORD>(amount);
    in.mi.dwFlags = horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL;
    return send(in);
  }
};

}  // namespace

KeyBackend& win32_key_backend() {
  static Win32KeyBackend backend;
  return backend;
}

}  // namespace slatewing::host
