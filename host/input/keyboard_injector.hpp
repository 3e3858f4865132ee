#pragma once
// Keyboard and text injector: the tablet's key events, typed text and scroll
// and pinch gestures as Windows keyboard and wheel input.
//
// Key codes arrive as Mac virtual key codes with the tablet's modifier bits
// (COMMAND 1, SHIFT 2, OPTION 4, CONTROL 8, SPACE 16). A chord presses its
// modifiers in the order Ctrl (COMMAND), Win (CONTROL), Shift (SHIFT), Alt
// (OPTION), Space (SPACE) and releases them in reverse; other bits are
// ignored. The injector remembers the keys it holds down so that all of them
// can be released at once, and keeps every key-up Windows refused as a
// pending release that it sends again at the start of later operations.
//
// Threading: a plain value with no lock of its own. The session keeps one per
// session behind its keyboard mutex (beside the pencil resolver state) and
// calls every member with that mutex held, so the keystrokes of one
// operation are never interleaved with another's. Each key is its own
// SendInput call, so a chord is not atomic against other input sources.
//
// Refusals are logged by the injector (target
// slatewing_orlen::keyboard_injector::win32_backend); text truncation under
// slatewing_orlen::keyboard_injector.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/input/win32_error.hpp"
#include "protocol/messages.hpp"

namespace slatewing::host {

// Windows virtual keys the injector itself presses.
namespace vk {
inline constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10, kControl = 0x11,
                               kMenu = 0x12, kSpace = 0x20, kLeftWin = 0x5B, kOemPlus = 0xBB, kOemMinus = 0xBD;
}

// Mac key code 0..126 to its Windows virtual key; none for codes without an
// entry (10, 52, 54, 57, 60..116, 118..122) and above 126.
std::optional<std::uint16_t> mac_keycode_to_vk(std::uint16_t key_code) noexcept;

// Typed text beyond this many characters per message is dropped.
inline constexpr std::size_t kMaxTextInputChars = 4096;

// The Windows calls of the keyboard, one INPUT per SendInput each; a failure
// means Windows inserted nothing. Shared by every session, it must outlive
// every injector that uses it.
class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  virtual Status<Win32Error> send_key(std::uint16_t virtual_key, bool down) = 0;
  // KEYEVENTF_UNICODE with this UTF-16 unit (Windows delivers it as VK_PACKET).
  virtual Status<Win32Error> send_unicode(char16_t unit, bool down) = 0;
  // MOUSEEVENTF_WHEEL, or MOUSEEVENTF_HWHEEL when horizontal, of `amount`.
  virtual Status<Win32Error> send_wheel(bool horizontal, std::int32_t amount) = 0;
};

#ifdef _WIN32
// The real backend over SendInput. Virtual keys go with their scan code
// (MapVirtualKeyW) and, for the arrows, Delete and the Windows key, the
// extended-key flag, so applications that read either see the real key.
KeyBackend& win32_key_backend();
#endif

class KeyboardInjector {
 public:
  explicit KeyboardInjector(KeyBackend& backend) : backend_(backend) {}
  // Releases every held and pending key.
  ~KeyboardInjector();
  KeyboardInjector(const KeyboardInjector&) = delete;
  KeyboardInjector& operator=(const KeyboardInjector&) = delete;

  // Phase 0 taps the chord, 1 presses and holds it, 2 releases the key and
  // the modifiers named in the event (whoever pressed them), 3 releases
  // everything; other phases are ignored.
  void inject_key(const protocol::KeyEvent& event);

  // Types UTF-8 text: backspace, delete, tab, CR and LF as their keys (CR and
  // LF each a Return), every other character as Unicode keystrokes. At most
  // kMaxTextInputChars characters; the rest is dropped with a warning.
  void inject_text(std::string_view text);

  // Scroll (kind 0) updates turn the wheels; pinch (kind 1) updates tap
  // Ctrl+plus or Ctrl+minus per 0.08 of accumulated ln(scale), at most 8 taps
  // per update. Begin, end and cancel reset the pinch.
  void inject_gesture(const protocol::GestureEvent& event);

  // Sends key-up for every held and pending key, highest virtual key first,
  // and resets the pinch. Those refused stay pending.
  void release_held_keys();

  // Ascending virtual keys (diagnostics and tests).
  std::vector<std::uint16_t> held_keys() const { return keys_of(held_); }
  std::vector<std::uint16_t> pending_releases() const { return keys_of(pending_); }
  double zoom_accumulator() const noexcept { return zoom_; }

 private:
  using KeySet = std::bitset<256>;
  static std::vector<std::uint16_t> keys_of(const KeySet& set);

  bool key(std::uint16_t vk, bool down);
  bool unicode(char16_t unit, bool down);
  bool wheel(bool horizontal, std::int32_t amount);
  bool release(std::uint16_t vk);
  void retry_pending_releases();
  void tap_chord(std::uint16_t vk, std::uint32_t modifiers);
  void press(std::optional<std::uint16_t> vk, std::uint32_t modifiers);
  void release_chord(std::optional<std::uint16_t> vk, std::uint32_t modifiers);
  void pinch(float scale);

  KeyBackend& backend_;
  KeySet held_;
  KeySet pending_;
  double zoom_ = 0;
};

}  // namespace slatewing::host
