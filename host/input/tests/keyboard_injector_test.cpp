/*
 * Feeds key, text and gesture events to a KeyboardInjector and compares the exact ordered list of
 * calls that reach a recording backend, refused calls included; the key code table is checked on
 * its own. The fixture keeps one backend and one injector for a whole test, so held keys, owed
 * key-ups and the zoom accumulator carry from one step to the next, and take() hands over the
 * calls made since the last take. The table tests build a fresh pair per case instead, so a key
 * left held by one case cannot change the next.
 */
#include "host/input/keyboard_injector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "host/input/tests/recording_backends.hpp"

using namespace slatewing;
using namespace slatewing::host;
using host::testing::RecordingKeyBackend;
using Lines = std::vector<std::string>;
using Keys = std::vector<std::uint16_t>;

namespace {

// Mac key codes and modifier bits as the tablet sends them.
constexpr std::uint16_t kA = 0, kS = 1, kZ = 6, kE = 14, kNone = 0xFFFF;
// In a chord kCommand presses Ctrl (0x11) and kControl presses the Windows key (0x5B), so these
// names do not match the Windows keys they give. kSpace makes the space bar (0x20) a modifier held
// around the key.
constexpr std::uint32_t kCommand = 1, kShift = 2, kOption = 4, kControl = 8, kSpace = 16;

protocol::KeyEvent key(std::uint16_t code, std::uint32_t modifiers, std::uint8_t phase) {
  return {.key_code = code, .modifiers = modifiers, .phase = phase};
}
// Phase 0 is a whole down and up, phase 1 leaves the key down and phase 2 lets it go.
protocol::KeyEvent tap(std::uint16_t code, std::uint32_t modifiers = 0) { return key(code, modifiers, 0); }
protocol::KeyEvent press(std::uint16_t code, std::uint32_t modifiers = 0) { return key(code, modifiers, 1); }
protocol::KeyEvent release(std::uint16_t code, std::uint32_t modifiers = 0) { return key(code, modifiers, 2); }
const protocol::KeyEvent kReleaseAll = key(kNone, 0, 3);

// Scroll (kind 0) reads dx and dy, pinch (kind 1) reads scale. The default scale of 1 has
// logarithm 0, so it adds nothing to the zoom.
protocol::GestureEvent gesture(std::uint8_t kind, std::uint8_t phase, float dx = 0, float dy = 0,
                               float scale = 1) {
  return {.phase = phase, .dx = dx, .dy = dy, .scale = scale, .gesture_kind = kind};
}

// The backend is declared before the injector because members are destroyed in reverse order: the
// injector's destructor still sends key-ups for what it holds and needs a live backend.
struct KeyboardTest : ::testing::Test {
  RecordingKeyBackend backend;
  KeyboardInjector keyboard{backend};

  // The comma fold injects the events from left to right; the result holds just the calls made
  // since the previous take().
  template <class... E>
  Lines keys(const E&... events) {
    (keyboard.inject_key(events), ...);
    return backend.take();
  }
};

// One zoom step is four calls: Ctrl around the plus key (0xBB) or the minus key (0xBD).
const Lines kCtrlPlus = {"down 11", "down BB", "up BB", "up 11"};
const Lines kCtrlMinus = {"down 11", "down BD", "up BD", "up 11"};

Lines repeat(const Lines& lines, int n) {
  Lines out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

}  // namespace

TEST(MacKeys, TableToWindowsVirtualKeys) {
  // Key code 59 gives Ctrl here, although the kControl modifier bit gives the Windows key. Codes
  // 51 and 117 are two different keys, Backspace (0x08) and Delete (0x2E).
  const std::pair<std::uint16_t, std::uint16_t> mapped[] = {
      {0, 'A'},   {1, 'S'},   {6, 'Z'},   {11, 'B'},  {31, 'O'},  {46, 'M'},  {18, '1'},  {22, '6'},
      {23, '5'},  {25, '9'},  {26, '7'},  {28, '8'},  {29, '0'},  {24, 0xBB}, {27, 0xBD}, {30, 0xDD},
      {33, 0xDB}, {36, 0x0D}, {39, 0xDE}, {41, 0xBA}, {42, 0xDC}, {43, 0xBC}, {44, 0xBF}, {47, 0xBE},
      {48, 0x09}, {49, 0x20}, {50, 0xC0}, {51, 0x08}, {53, 0x1B}, {55, 0x11}, {56, 0x10}, {58, 0x12},
      {59, 0x11}, {117, 0x2E}, {123, 0x25}, {124, 0x27}, {125, 0x28}, {126, 0x26}};
  for (auto [mac, vk] : mapped) EXPECT_EQ(mac_keycode_to_vk(mac), vk) << mac;
  int unmapped = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end the
  // loop. The total also guards codes missing from the list above: 65536 codes less 65475 unmapped
  // leaves 61 mapped, of which 38 are listed.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
    if (!mac_keycode_to_vk(static_cast<std::uint16_t>(code))) ++unmapped;
  // 10, 52, 54, 57, 60..116, 118..122 and everything above 126.
  EXPECT_EQ(unmapped, 4 + 57 + 5 + (0xFFFF - 126));
  // Mostly the first and last code of each gap, where a range that is off by one would show.
  for (std::uint16_t code : {10, 52, 54, 57, 60, 116, 118, 122, 127, 0xFFFF}) EXPECT_FALSE(mac_keycode_to_vk(code));
}

// A release undoes a press in reverse, so Ctrl, Shift, S comes up as S, Shift, Ctrl. Phase 3 goes
// by falling virtual key instead: 53, 11, 10. A tap releases just the modifiers it pressed itself,
// while a phase 2 release lets go of a named modifier that an earlier press put down.
TEST_F(KeyboardTest, Chords) {
  struct Case {
    const char* name;
    std::vector<protocol::KeyEvent> events;
    Lines sent;
    // held_keys() is sorted by virtual key and not by press order: 11, 10, 53 pressed in turn
    // reads back as 10, 11, 53.
    Keys held;
  } cases[] = {
      {"press holds Ctrl, Shift and the key; release lets go in reverse",
       {press(kS, kCommand | kShift)},
       {"down 11", "down 10", "down 53"},
       {0x10, 0x11, 0x53}},
      {"and the release",
       {press(kS, kCommand | kShift), release(kS, kCommand | kShift)},
       {"down 11", "down 10", "down 53", "up 53", "up 10", "up 11"},
       {}},
      {"every modifier, in press order", {tap(kA, kCommand | kShift | kOption | kControl | kSpace)},
       {"down 11", "down 5B", "down 10", "down 12", "down 20", "down 41", "up 41", "up 20", "up 12", "up 10",
        "up 5B", "up 11"},
       {}},
      {"CONTROL is the Windows key: Win+E", {tap(kE, kControl)}, {"down 5B", "down 45", "up 45", "up 5B"}, {}},
      {"COMMAND and CONTROL together: Ctrl then Win", {tap(kZ, kCommand | kControl)},
       {"down 11", "down 5B", "down 5A", "up 5A", "up 5B", "up 11"},
       {}},
      {"bits other than the five are ignored", {tap(kA, 0xFFFFFFE0)}, {"down 41", "up 41"}, {}},
      {"a tap leaves a modifier held by an earlier press alone",
       {press(kNone, kCommand), tap(kZ, kCommand)},
       {"down 11", "down 5A", "up 5A"},
       {0x11}},
      {"a tap of no key sends nothing, not even its modifiers", {tap(kNone, kCommand | kShift)}, {}, {}},
      {"unmapped codes press no key", {tap(10), tap(127), tap(200, kShift)}, {}, {}},
      {"a press of an unmapped key still presses its modifiers", {press(10, kShift)}, {"down 10"}, {0x10}},
      {"a release of modifiers never pressed sends nothing", {release(kA, kCommand | kShift)}, {}, {}},
      {"a release lets go of modifiers whoever pressed them",
       {press(kNone, kShift), release(kA, kShift | kCommand)},
       {"down 10", "up 10"},
       {}},
      {"pressing a held key again sends nothing", {press(kA), press(kA)}, {"down 41"}, {0x41}},
      {"phase 3 releases everything, highest virtual key first",
       {press(kS, kCommand | kShift), kReleaseAll},
       {"down 11", "down 10", "down 53", "up 53", "up 11", "up 10"},
       {}},
      {"phases above 3 do nothing", {key(kA, kCommand, 4), key(kA, 0, 255)}, {}, {}},
  };
  for (const auto& c : cases) {
    RecordingKeyBackend b;
    KeyboardInjector k(b);
    for (const auto& e : c.events) k.inject_key(e);
    // Both checks run while the injector is alive; its destructor would add key-ups for the keys a
    // case leaves held.
    EXPECT_EQ(b.calls, c.sent) << c.name;
    EXPECT_EQ(k.held_keys(), c.held) << c.name;
  }
}

TEST_F(KeyboardTest, RefusedKeyUpsArePendingUntilTheyGoThrough) {
  keys(press(kS));
  // The refusal lasts until the entry is cleared, so the retries below fail as well.
  backend.refuse_up[0x53] = {5};
  EXPECT_EQ(keys(release(kS)), (Lines{"up 53 refused"}));
  EXPECT_EQ(keyboard.pending_releases(), Keys{0x53});
  // A refused release moves the key from the held list to the pending list; it does not stay in
  // both.
  EXPECT_EQ(keyboard.held_keys(), Keys{});

  // Still refused: every key event tries again first.
  EXPECT_EQ(keys(tap(kA)), (Lines{"up 53 refused", "up 53 refused", "down 41", "up 41", "up 53 refused"}));
  // With the refusal gone the first retry pays the debt, so the further retries around the tap
  // have nothing to send.
  backend.refuse_up.clear();
  EXPECT_EQ(keys(tap(kA)), (Lines{"up 53", "down 41", "up 41"}));
  EXPECT_EQ(keyboard.pending_releases(), Keys{});
}

// The press first retries the owed key-up and then sends its own key-down. Once that goes through
// the debt must be dropped, or a later retry would let go of a key the user is holding.
TEST_F(KeyboardTest, APendingKeyPressedAgainIsNoLongerOwed) {
  keys(press(kS));
  backend.refuse_up[0x53] = {5};
  keys(release(kS));
  EXPECT_EQ(keys(press(kS)), (Lines{"up 53 refused", "down 53"}));
  EXPECT_EQ(keyboard.pending_releases(), Keys{});
  EXPECT_EQ(keyboard.held_keys(), Keys{0x53});
  backend.refuse_up.clear();
  // A single key-up shows that the old debt was not paid on top of the real release.
  EXPECT_EQ(keys(release(kS)), (Lines{"up 53"}));
}

TEST_F(KeyboardTest, RefusalsInsideATap) {
  // A refused key-down sends no key-up; the chord's modifiers are still released.
  backend.refuse_down[0x53] = {5};
  // S never went down, so it gets no key-up and owes nothing; Ctrl did go down and must come up.
  EXPECT_EQ(keys(tap(kS, kCommand)), (Lines{"down 11", "down 53 refused", "up 11"}));
  EXPECT_EQ(keyboard.pending_releases(), Keys{});
  backend.refuse_down.clear();

  // A refused key-up is owed; a refused modifier key-up too.
  backend.refuse_up[0x53] = {5};
  backend.refuse_up[0x11] = {5};
  // The last two calls are the retry that closes the tap. It goes from the highest virtual key
  // down, while pending_releases() reads from the lowest up.
  EXPECT_EQ(keys(tap(kS, kCommand)), (Lines{"down 11", "down 53", "up 53 refused", "up 11 refused",
                                            "up 53 refused", "up 11 refused"}));
  EXPECT_EQ(keyboard.pending_releases(), (Keys{0x11, 0x53}));
  backend.refuse_up.clear();

  // A refused modifier key-down is not released and does not stop the key.
  backend.refuse_down[0x10] = {5};
  // The two leading key-ups pay the debts of the previous tap. There is no "up 10", because Shift
  // never went down.
  EXPECT_EQ(keys(tap(kA, kShift)), (Lines{"up 53", "up 11", "down 10 refused", "down 41", "up 41"}));
  EXPECT_EQ(keyboard.held_keys(), Keys{});
}

TEST_F(KeyboardTest, ReleaseHeldKeys) {
  keys(press(kS, kCommand | kShift));
  backend.refuse_up[0x10] = {5};
  // ln(1.05) is about 0.049, less than the 0.08 of one zoom step, so it stays in the accumulator
  // without a tap.
  keyboard.inject_gesture(gesture(1, 1, 0, 0, 1.05f));
  backend.take();
  // Without something in the accumulator, the check for 0 after the release would prove nothing.
  ASSERT_GT(keyboard.zoom_accumulator(), 0);

  keyboard.release_held_keys();
  EXPECT_EQ(backend.take(), (Lines{"up 53", "up 11", "up 10 refused"}));
  EXPECT_EQ(keyboard.held_keys(), Keys{});
  // release_held_keys() empties the held list even when a key-up is refused; the refused key is
  // owed from then on.
  EXPECT_EQ(keyboard.pending_releases(), Keys{0x10});
  EXPECT_EQ(keyboard.zoom_accumulator(), 0);

  // Pending keys are sent again by the next release too.
  backend.refuse_up.clear();
  keyboard.inject_key(kReleaseAll);
  EXPECT_EQ(backend.take(), (Lines{"up 10"}));
  keyboard.release_held_keys();
  EXPECT_EQ(backend.take(), Lines{});

  // Destroying the injector lets go of what it holds.
  {
    RecordingKeyBackend b;
    {
      // The inner scope ends the injector before its backend, so the key-ups sent by the
      // destructor can be read afterwards.
      KeyboardInjector k(b);
      k.inject_key(press(kA, kOption));
    }
    EXPECT_EQ(b.calls, (Lines{"down 12", "down 41", "up 41", "up 12"}));
  }
}

TEST_F(KeyboardTest, Text) {
  struct Case {
    const char* name;
    // The invalid case splits its literal because "\xFFb" would be read as one hex escape. In the
    // emoji case U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten
    // DE00.
    std::string text;
    // Each UTF-16 unit gets its own down and up before the next unit starts, surrogates included.
    Lines sent;
  } cases[] = {
      {"characters, and CR and LF each as a Return",
       "a\r\nb",
       {"unicode down 0061", "unicode up 0061", "down 0D", "up 0D", "down 0D", "up 0D", "unicode down 0062",
        "unicode up 0062"}},
      {"a character above U+FFFF as a surrogate pair",
       "\xF0\x9F\x98\x80",
       {"unicode down D83D", "unicode up D83D", "unicode down DE00", "unicode up DE00"}},
      {"tab, backspace and delete as keys", "\t\b\x7F", {"down 09", "up 09", "down 08", "up 08", "down 08", "up 08"}},
      {"other control characters as they are", "\x1B", {"unicode down 001B", "unicode up 001B"}},
      {"é", "\xC3\xA9", {"unicode down 00E9", "unicode up 00E9"}},
      {"empty text sends nothing", "", {}},
      {"typing stops where the text stops being UTF-8", "a\xFF" "b", {"unicode down 0061", "unicode up 0061"}},
  };
  for (const auto& c : cases) {
    RecordingKeyBackend b;
    KeyboardInjector k(b);
    k.inject_text(c.text);
    EXPECT_EQ(b.calls, c.sent) << c.name;
  }

  // A refused down sends no up; a refused up is not owed.
  backend.refuse_unicode = true;
  keyboard.inject_text("x");
  EXPECT_EQ(backend.take(), (Lines{"unicode down 0078 refused"}));
}

TEST_F(KeyboardTest, TextIsTypedUpTo4096Characters) {
  std::vector<log::Record> lines;
  // The capture's callback appends to the vector, which is therefore declared first and outlives
  // it.
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });

  keyboard.inject_text(std::string(4096, 'x'));
  // One down and one up per character, and exactly 4096 characters do not count as oversized.
  EXPECT_EQ(backend.take().size(), 2u * 4096);
  EXPECT_TRUE(lines.empty());

  // Four-byte characters count once each.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xF0\x9F\x98\x80";
  keyboard.inject_text(text);
  // The limit counts characters, not bytes or UTF-16 units: 4096 characters of two units, each
  // with a down and an up, make 16384 calls. The other 904 characters are dropped with a single
  // warning.
  EXPECT_EQ(backend.take().size(), 4u * 4096);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].target, "slatewing_orlen::keyboard_injector");
  EXPECT_EQ(lines[0].message, "[keyboard] truncating oversized TextInput packet at 4096 chars");
}

// dy goes to the vertical wheel as it is and first; dx goes to the horizontal one with its sign
// turned, so -30 becomes 30. Amounts are rounded and cut to 10000, and a rounded 0 sends nothing.
// One non-finite axis drops the whole gesture, even when the other is usable.
TEST_F(KeyboardTest, Scroll) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float dx, dy;
    Lines sent;
  } cases[] = {
      {0, 120, {"wheel 120"}},
      {120, 0, {"hwheel -120"}},
      {-30, -240, {"wheel -240", "hwheel 30"}},
      {0, 1e9f, {"wheel 10000"}},
      {0, -0.5f, {"wheel -1"}},  // half away from zero
      {0.4f, 0.4f, {}},
      {kNaN, 120, {}},
      {0, std::numeric_limits<float>::infinity(), {}},
  };
  for (const auto& c : cases) {
    keyboard.inject_gesture(gesture(0, 1, c.dx, c.dy));
    EXPECT_EQ(backend.take(), c.sent) << c.dx << " " << c.dy;
  }
  // Scrolling happens in phase 1; the other phases tried here, and kind 2 below, send nothing
  // although dy is 120.
  for (std::uint8_t phase : {0, 2, 3, 4}) keyboard.inject_gesture(gesture(0, phase, 0, 120));
  keyboard.inject_gesture(gesture(2, 1, 0, 120));
  EXPECT_EQ(backend.take(), Lines{});
}

TEST_F(KeyboardTest, Pinch) {
  keyboard.inject_gesture(gesture(1, 0));
  // The accumulator adds ln(scale) and spends 0.08 per tap: 0.2 gives two taps and leaves 0.04.
  keyboard.inject_gesture(gesture(1, 1, 0, 0, std::exp(0.2f)));
  EXPECT_EQ(backend.take(), repeat(kCtrlPlus, 2));
  EXPECT_NEAR(keyboard.zoom_accumulator(), 0.04, 1e-6);

  // Eight taps at most per update; the rest waits for the next one.
  keyboard.inject_gesture(gesture(1, 0));
  keyboard.inject_gesture(gesture(1, 1, 0, 0, std::exp(-1.0f)));
  // The begin dropped the 0.04 left from before, so the sum starts at -1: eight taps spend 0.64
  // and leave -0.36.
  EXPECT_EQ(backend.take(), repeat(kCtrlMinus, 8));
  EXPECT_NEAR(keyboard.zoom_accumulator(), -0.36, 1e-6);
  // Scale 1 adds nothing, yet the update still spends what waits: 0.36 covers four taps and leaves
  // 0.04.
  keyboard.inject_gesture(gesture(1, 1, 0, 0, 1.0f));
  EXPECT_EQ(backend.take(), repeat(kCtrlMinus, 4));
  EXPECT_NEAR(keyboard.zoom_accumulator(), -0.04, 1e-6);

  // ln(scale) counts at most 2 per update.
  keyboard.inject_gesture(gesture(1, 2));
  EXPECT_EQ(keyboard.zoom_accumulator(), 0);
  // ln(1e6) is about 13.8 and is cut to 2; eight taps take 0.64, which leaves 1.36.
  keyboard.inject_gesture(gesture(1, 1, 0, 0, 1e6f));
  EXPECT_EQ(backend.take(), repeat(kCtrlPlus, 8));
  EXPECT_NEAR(keyboard.zoom_accumulator(), 1.36, 1e-6);

  // Unusable scales are ignored; cancel resets.
  for (float scale : {0.01f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    keyboard.inject_gesture(gesture(1, 1, 0, 0, scale));
  // An ignored scale skips the update altogether. Had it counted as no change, the waiting 1.36
  // would have sent eight more taps.
  EXPECT_EQ(backend.take(), Lines{});
  EXPECT_NEAR(keyboard.zoom_accumulator(), 1.36, 1e-6);
  keyboard.inject_gesture(gesture(1, 3));
  EXPECT_EQ(keyboard.zoom_accumulator(), 0);

  // Ctrl held by an earlier press is not pressed again by the taps.
  keyboard.inject_key(press(kNone, kCommand));
  backend.take();
  keyboard.inject_gesture(gesture(1, 1, 0, 0, std::exp(0.1f)));
  EXPECT_EQ(backend.take(), (Lines{"down BB", "up BB"}));
}

TEST_F(KeyboardTest, GesturesPayPendingReleasesFirst) {
  keys(press(kA));
  backend.refuse_up[0x41] = {5};
  keys(release(kA));
  backend.refuse_up.clear();
  keyboard.inject_gesture(gesture(0, 1, 0, 120));
  // The wheel call comes after the owed key-up, so the scroll does not reach Windows with that key
  // still down.
  EXPECT_EQ(backend.take(), (Lines{"up 41", "wheel 120"}));
  keyboard.inject_text("");
  keyboard.inject_gesture(gesture(5, 1));
  EXPECT_EQ(backend.take(), Lines{});
}

TEST_F(KeyboardTest, RefusalsAreLogged) {
  std::vector<log::Record> lines;
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
  backend.refuse_down[0x41] = {5};
  backend.refuse_wheel = true;
  backend.refuse_unicode = true;
  keys(tap(kA));
  keyboard.inject_gesture(gesture(0, 1, 0, 120));
  keyboard.inject_text("x");
  // A refused down is followed by no up, so the tap and the text log one line apiece, as the wheel
  // does.
  ASSERT_EQ(lines.size(), 3u);
  // Refused calls are logged under the backend's target, while the truncated text above is logged
  // under the injector's own.
  EXPECT_EQ(lines[0].target, "slatewing_orlen::keyboard_injector::win32_backend");
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].message, "[keyboard] SendInput(vk_down) blocked/failed: WIN32_ERROR(5)");
  EXPECT_EQ(lines[1].message, "[keyboard] SendInput(wheel) blocked/failed: WIN32_ERROR(5)");
  EXPECT_EQ(lines[2].message, "[keyboard] SendInput(unicode_down) blocked/failed: WIN32_ERROR(5)");
}
