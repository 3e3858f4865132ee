// The keyboard injector through the real SendInput, seen by a window that
// records what Windows delivers to it.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/input/keyboard_injector.hpp"
#include "host/input/tests/probe_window.hpp"

using namespace slatewing;
using namespace slatewing::host;
using host::testing::ProbeWindow;
using Lines = std::vector<std::string>;

namespace {

// Mac key codes again, but here the expected results are the messages a real window receives, with
// scan codes.
constexpr std::uint16_t kA = 0, kS = 1, kE = 14, kLeftArrow = 123;
constexpr std::uint32_t kCommand = 1, kShift = 2, kControl = 8;

protocol::KeyEvent key(std::uint16_t code, std::uint32_t modifiers, std::uint8_t phase) {
  return {.key_code = code, .modifiers = modifiers, .phase = phase};
}

// Refuses the first key-up of one key, as Windows does when input is blocked,
// and passes everything else to the real backend.
class RefuseOneKeyUp final : public KeyBackend {
 public:
  explicit RefuseOneKeyUp(std::uint16_t vk) : vk_(vk) {}
  Status<Win32Error> send_key(std::uint16_t vk, bool down) override {
    // The flag makes the refusal happen once: the same key-up passes when the injector sends it
    // again.
    if (!down && vk == vk_ && !refused_) {
      refused_ = true;
      return fail(Win32Error{5});
    }
    return win32_key_backend().send_key(vk, down);
  }
  Status<Win32Error> send_unicode(char16_t unit, bool down) override {
    return win32_key_backend().send_unicode(unit, down);
  }
  Status<Win32Error> send_wheel(bool horizontal, std::int32_t amount) override {
    return win32_key_backend().send_wheel(horizontal, amount);
  }

 private:
  std::uint16_t vk_;
  bool refused_ = false;
};

// The probe window is shared, so its message list can already hold entries from before a test.
// Each test notes count() before it injects and looks only at what comes after.
struct KeyboardWin32Test : ::testing::Test {
  ProbeWindow& probe = host::testing::shared_probe_window();

  void SetUp() override {
    ASSERT_TRUE(probe.handle());
    // Windows delivers injected keys to the window with the focus. A fatal failure in SetUp keeps
    // the test body from running, so no keys are sent to some other window.
    ASSERT_TRUE(probe.wait_for("focus")) << "the probe window never got the focus";
  }

  // Key messages after `from`, once `n` of them have arrived.
  Lines keys_after(std::size_t from, std::size_t n) {
    // The result of the wait is not used: if messages are missing, the caller's comparison fails
    // and shows which ones did arrive.
    probe.wait_until([&](const Lines& m) {
      std::size_t k = 0;
      // The prefix "key" matches both keydown and keyup; the test result adds 1 or 0.
      for (std::size_t i = from; i < m.size(); ++i) k += m[i].starts_with("key");
      return k >= n;
    });
    Lines out;
    // Read afresh after the wait, so key messages beyond the n expected ones, if they have
    // arrived, are returned too and fail the comparison.
    const Lines all = probe.messages();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].starts_with("key")) out.push_back(all[i]);
    return out;
  }
};

}  // namespace

TEST_F(KeyboardWin32Test, ChordIsPressedHeldAndReleasedInOrder) {
  KeyboardInjector keyboard(win32_key_backend());
  const std::size_t from = probe.count();
  keyboard.inject_key(key(kS, kCommand | kShift, 1));
  // Checked between press and release, while the chord is down; the list is in virtual key order,
  // not press order.
  EXPECT_EQ(keyboard.held_keys(), (std::vector<std::uint16_t>{0x10, 0x11, 0x53}));
  keyboard.inject_key(key(kS, kCommand | kShift, 2));
  EXPECT_EQ(keys_after(from, 6), (Lines{"keydown 11 scan=1D ext=0", "keydown 10 scan=2A ext=0",
                                        "keydown 53 scan=1F ext=0", "keyup 53 scan=1F ext=0",
                                        "keyup 10 scan=2A ext=0", "keyup 11 scan=1D ext=0"}));
}

TEST_F(KeyboardWin32Test, ControlBitIsTheWindowsKeyAndArrowsAreExtended) {
  KeyboardInjector keyboard(win32_key_backend());
  const std::size_t from = probe.count();
  keyboard.inject_key(key(kE, kControl, 0));
  keyboard.inject_key(key(kLeftArrow, 0, 0));
  // The arrow has to arrive with ext=1: scan code 4B without that flag is the 4 on the numeric
  // keypad.
  EXPECT_EQ(keys_after(from, 6), (Lines{"keydown 5B scan=5B ext=1", "keydown 45 scan=12 ext=0",
                                        "keyup 45 scan=12 ext=0", "keyup 5B scan=5B ext=1",
                                        "keydown 25 scan=4B ext=1", "keyup 25 scan=4B ext=1"}));
}

TEST_F(KeyboardWin32Test, RefusedKeyUpArrivesWithTheNextEvent) {
  RefuseOneKeyUp backend(0x53);
  KeyboardInjector keyboard(backend);
  const std::size_t from = probe.count();
  // The key-down passes through; the key-up that follows is refused before it reaches Windows, so
  // the window still sees S as held.
  keyboard.inject_key(key(kS, 0, 1));
  keyboard.inject_key(key(kS, 0, 2));
  EXPECT_EQ(keyboard.pending_releases(), std::vector<std::uint16_t>{0x53});
  keyboard.inject_key(key(kA, 0, 0));
  // The S key-up stands between the two presses, so the window sees S let go before A goes down.
  EXPECT_EQ(keys_after(from, 4), (Lines{"keydown 53 scan=1F ext=0", "keyup 53 scan=1F ext=0",
                                        "keydown 41 scan=1E ext=0", "keyup 41 scan=1E ext=0"}));
  EXPECT_EQ(keyboard.pending_releases(), std::vector<std::uint16_t>{});
}

TEST_F(KeyboardWin32Test, TextArrivesAsCharactersWithReturnsAndSurrogatePairs) {
  KeyboardInjector keyboard(win32_key_backend());
  const std::size_t from = probe.count();
  keyboard.inject_text("a\r\n\xC3\xA9\xF0\x9F\x98\x80");
  // The accented letter is one UTF-16 unit and the emoji two, so five characters after the first
  // make up the remaining entries: two Returns, one unit and a pair.
  const Lines expected = {"char 0061", "char 000D", "char 000D", "char 00E9", "char D83D", "char DE00"};
  probe.wait_until([&](const Lines& m) {
    std::size_t n = 0;
    for (std::size_t i = from; i < m.size(); ++i) n += m[i].starts_with("char");
    return n >= expected.size();
  });
  EXPECT_EQ(probe.only({"char"}, from), expected);
  Lines downs;
  // The first ten characters, such as "keydown E7", keep the virtual key and cut off scan code and
  // ext.
  for (const auto& m : probe.only({"keydown"}, from)) downs.push_back(m.substr(0, 10));
  // Unicode units come as VK_PACKET; the Returns as the Return key.
  EXPECT_EQ(downs, (Lines{"keydown E7", "keydown 0D", "keydown 0D", "keydown E7", "keydown E7", "keydown E7"}));
}

TEST_F(KeyboardWin32Test, ScrollTurnsTheWheelsOverTheWindow) {
  // Wheel messages go to the window under the cursor.
  const POINT origin = probe.client_origin();
  // Noted before the cursor moves, so that an older "move 50,50" in the shared list cannot satisfy
  // the wait.
  const std::size_t moved = probe.count();
  ::SetCursorPos(origin.x + 50, origin.y + 50);
  // The scroll must wait until the window has seen the cursor arrive, or the wheel messages could
  // go to another window.
  ASSERT_TRUE(probe.wait_for("move 50,50", moved));

  KeyboardInjector keyboard(win32_key_backend());
  const std::size_t from = probe.count();
  keyboard.inject_gesture({.phase = 1, .dx = 0, .dy = 120, .scale = 1, .gesture_kind = 0});
  keyboard.inject_gesture({.phase = 1, .dx = 120, .dy = 0, .scale = 1, .gesture_kind = 0});
  // The horizontal turn was injected last, so once it has arrived the vertical one should be in
  // the list too.
  ASSERT_TRUE(probe.wait_for("hwheel", from));
  EXPECT_EQ(probe.only({"wheel", "hwheel"}, from), (Lines{"wheel 120", "hwheel -120"}));
}
