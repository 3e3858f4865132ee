/*
 * Turns tablet key events, typed text and gestures into single key, character and wheel sends. Two
 * sets indexed by virtual key carry the state: keys a press has put down, and keys whose key-up
 * was refused. Key-ups that are still owed are tried before new input, and again once some of it
 * was accepted. Taps never mark a key as held, so only press and release events and the full
 * release change that set. Pinches add up in an accumulator and come out as tapped zoom chords.
 */
#include "host/input/keyboard_injector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace slatewing::host {

namespace {

const log::Logger& text_logger() {
  static const log::Logger l("slatewing_orlen::keyboard_injector");
  return l;
}

const log::Logger& backend_logger() {
  static const log::Logger l("slatewing_orlen::keyboard_injector::win32_backend");
  return l;
}

// Mac key code -> Windows virtual key; 0 where there is none.
constexpr std::array<std::uint16_t, 127> kMacKeys = [] {
  std::array<std::uint16_t, 127> t{};
  // Windows virtual keys for letters and digits equal their ASCII codes, so the characters serve
  // as values directly.
  constexpr std::pair<std::uint8_t, char> letters[] = {
      {0, 'A'},  {1, 'S'},  {2, 'D'},  {3, 'F'},  {4, 'H'},  {5, 'G'},  {6, 'Z'},  {7, 'X'},  {8, 'C'},
      {9, 'V'},  {11, 'B'}, {12, 'Q'}, {13, 'W'}, {14, 'E'}, {15, 'R'}, {16, 'Y'}, {17, 'T'}, {31, 'O'},
      {32, 'U'}, {34, 'I'}, {35, 'P'}, {37, 'L'}, {38, 'J'}, {40, 'K'}, {45, 'N'}, {46, 'M'},
      {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {25, '9'}, {26, '7'}, {28, '8'},
      {29, '0'}};
  for (auto [code, key] : letters) t[code] = static_cast<std::uint8_t>(key);
  constexpr std::pair<std::uint8_t, std::uint16_t> others[] = {
      {24, vk::kOemPlus}, {27, vk::kOemMinus}, {30, 0xDD},      {33, 0xDB},     {36, vk::kReturn},
      {39, 0xDE},         {41, 0xBA},          {42, 0xDC},      {43, 0xBC},     {44, 0xBF},
      {47, 0xBE},         {48, vk::kTab},      {49, vk::kSpace}, {50, 0xC0},    {51, vk::kBack},
      {53, 0x1B},         {55, vk::kControl},  {56, vk::kShift}, {58, vk::kMenu}, {59, vk::kControl},
      {117, 0x2E},        {123, 0x25},         {124, 0x27},     {125, 0x28},    {126, 0x26}};
  for (auto [code, key] : others) t[code] = key;
  return t;
}();

// Press order of a chord's modifiers. CONTROL (8) is the Windows key: the key
// recorder stores the Windows key as 8 and the page labels it "Win".
struct Modifier {
  std::uint32_t bit;
  std::uint16_t vk;
};
constexpr Modifier kModifiers[] = {
    {1, vk::kControl}, {8, vk::kLeftWin}, {2, vk::kShift}, {4, vk::kMenu}, {16, vk::kSpace}};

// A fixed list in which only the first count entries are valid. Iterating forwards gives press
// order and backwards gives release order.
struct ModifierKeys {
  std::array<std::uint16_t, std::size(kModifiers)> keys{};
  std::size_t count = 0;
  auto begin() const { return keys.begin(); }
  auto end() const { return keys.begin() + count; }
  auto rbegin() const { return std::make_reverse_iterator(end()); }
  auto rend() const { return std::make_reverse_iterator(begin()); }
};

// Modifiers of 5 (1 + 4) give Ctrl then Alt with a count of 2. Each table row is added at most
// once, so the array cannot overflow.
ModifierKeys modifier_keys(std::uint32_t modifiers) noexcept {
  ModifierKeys out;
  for (const auto& m : kModifiers)
    if (modifiers & m.bit) out.keys[out.count++] = m.vk;
  return out;
}

// The key a control character of typed text stands for.
std::optional<std::uint16_t> text_key(char32_t c) noexcept {
  switch (c) {
    case 8:
    case 127: return vk::kBack;
    case 9: return vk::kTab;
    case 10:
    case 13: return vk::kReturn;
    default: return std::nullopt;
  }
}

constexpr double kZoomStep = 0.08;
constexpr int kMaxZoomTaps = 8;

}  // namespace

std::optional<std::uint16_t> mac_keycode_to_vk(std::uint16_t key_code) noexcept {
  // Code 0 is a real key (A); it is a table value of 0 that means no key.
  if (key_code >= kMacKeys.size() || kMacKeys[key_code] == 0) return std::nullopt;
  return kMacKeys[key_code];
}

KeyboardInjector::~KeyboardInjector() { release_held_keys(); }

std::vector<std::uint16_t> KeyboardInjector::keys_of(const KeySet& set) {
  std::vector<std::uint16_t> out;
  for (std::size_t k = 0; k < set.size(); ++k)
    if (set[k]) out.push_back(static_cast<std::uint16_t>(k));
  return out;
}

bool KeyboardInjector::key(std::uint16_t vk, bool down) {
  const auto sent = backend_.send_key(vk, down);
  if (!sent)
    backend_logger().warn("[keyboard] SendInput({}) blocked/failed: {}", down ? "vk_down" : "vk_up",
                          to_string(sent.error()));
  return sent.has_value();
}

bool KeyboardInjector::unicode(char16_t unit, bool down) {
  const auto sent = backend_.send_unicode(unit, down);
  if (!sent)
    backend_logger().warn("[keyboard] SendInput({}) blocked/failed: {}", down ? "unicode_down" : "unicode_up",
                          to_string(sent.error()));
  return sent.has_value();
}

bool KeyboardInjector::wheel(bool horizontal, std::int32_t amount) {
  const auto sent = backend_.send_wheel(horizontal, amount);
  if (!sent) backend_logger().warn("[keyboard] SendInput(wheel) blocked/failed: {}", to_string(sent.error()));
  return sent.has_value();
}

// Records the outcome either way: a refusal makes the key pending and a success clears it. The
// held set is left to the caller.
bool KeyboardInjector::release(std::uint16_t vk) {
  const bool ok = key(vk, false);
  pending_[vk] = !ok;
  return ok;
}

void KeyboardInjector::retry_pending_releases() {
  // Held keys are masked out, so an old owed key-up cannot lift a key that is meant to stay down.
  const KeySet due = pending_ & ~held_;
  for (std::size_t k = due.size(); k-- > 0;)
    if (due[k] && key(static_cast<std::uint16_t>(k), false)) pending_[k] = false;
}

void KeyboardInjector::inject_key(const protocol::KeyEvent& event) {
  // Handled before the retry below, because the full release covers pending keys itself and they
  // would otherwise be sent twice.
  if (event.phase == 3) {
    release_held_keys();
    return;
  }
  if (event.phase > 3) return;
  retry_pending_releases();
  const auto vk = mac_keycode_to_vk(event.key_code);
  switch (event.phase) {
    case 0:
      // A tap without a mapped key sends nothing, not even its modifiers. Press and release pass
      // the missing key on and still handle the modifiers.
      if (vk) tap_chord(*vk, event.modifiers);
      break;
    case 1: press(vk, event.modifiers); break;
    case 2: release_chord(vk, event.modifiers); break;
  }
}

void KeyboardInjector::press(std::optional<std::uint16_t> vk, std::uint32_t modifiers) {
  bool changed = false;
  for (const std::uint16_t m : modifier_keys(modifiers)) {
    // A modifier already down is not pressed again, and a refused one is not marked held, so no
    // key-up will be sent for it.
    if (held_[m] || !key(m, true)) continue;
    held_[m] = true;
    pending_[m] = false;
    changed = true;
  }
  if (vk && !held_[*vk] && key(*vk, true)) {
    held_[*vk] = true;
    // The new key-down replaces the old debt; the key-up now comes with the key's normal release.
    pending_[*vk] = false;
    retry_pending_releases();
    return;
  }
  if (changed) retry_pending_releases();
}

void KeyboardInjector::release_chord(std::optional<std::uint16_t> vk, std::uint32_t modifiers) {
  bool accepted = false;
  auto release_if_down = [&](std::uint16_t k) {
    // Keys this injector neither holds nor owes get no key-up, so a release event without its
    // press sends nothing.
    if (!held_[k] && !pending_[k]) return;
    // Cleared before sending, so a refused key-up moves the key from held to pending instead of
    // leaving it in both sets.
    held_[k] = false;
    accepted |= release(k);
  };
  if (vk) release_if_down(*vk);
  const ModifierKeys mods = modifier_keys(modifiers);
  std::for_each(mods.rbegin(), mods.rend(), release_if_down);
  if (accepted) retry_pending_releases();
}

void KeyboardInjector::tap_chord(std::uint16_t vk, std::uint32_t modifiers) {
  retry_pending_releases();
  // Only the modifiers this tap pressed are listed and released. If Ctrl is already held, a
  // Ctrl+plus tap sends just the plus key and leaves Ctrl down.
  ModifierKeys pressed;
  for (const std::uint16_t m : modifier_keys(modifiers)) {
    if (held_[m] || !key(m, true)) continue;
    pending_[m] = false;
    pressed.keys[pressed.count++] = m;
  }
  const bool down = key(vk, true);
  // A refused key-down gets no key-up, but the modifiers pressed for it are still released below.
  if (down) {
    pending_[vk] = false;
    release(vk);
  }
  for (auto m = pressed.rbegin(); m != pressed.rend(); ++m) release(*m);
  if (down) retry_pending_releases();
}

void KeyboardInjector::release_held_keys() {
  // Taken before anything is sent, because release rewrites the pending set during the loop.
  // Counting down lifts C (0x43) before Ctrl (0x11), so letters go up before the modifiers that
  // sort below them.
  const KeySet all = held_ | pending_;
  held_.reset();
  for (std::size_t k = all.size(); k-- > 0;)
    if (all[k]) release(static_cast<std::uint16_t>(k));
  zoom_ = 0;
}

void KeyboardInjector::inject_text(std::string_view text) {
  if (text.empty()) return;
  retry_pending_releases();
  bool changed = false;
  std::size_t pos = 0, count = 0;
  while (pos < text.size()) {
    // Counts characters, not bytes, and is tested only while text remains, so exactly 4096
    // characters pass without a warning.
    if (count == kMaxTextInputChars) {
      text_logger().warn("[keyboard] truncating oversized TextInput packet at {} chars", kMaxTextInputChars);
      break;
    }
    const auto c = utf8::next(text, pos);
    if (!c) break;  // not UTF-8 past this point; the decoder never lets such text through
    ++count;
    if (const auto k = text_key(*c)) {
      if (key(*k, true)) {
        release(*k);
        changed = true;
      }
      continue;
    }
    char16_t units[2];
    std::size_t n = 1;
    // Characters above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction;
    // its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (*c >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<char16_t>(*c);
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Each unit goes down and up before the next. A refused key-up is only logged here, since
      // the pending set holds virtual keys and not characters.
      if (!unicode(units[i], true)) continue;
      unicode(units[i], false);
      changed = true;
    }
  }
  if (changed) retry_pending_releases();
}

void KeyboardInjector::inject_gesture(const protocol::GestureEvent& event) {
  const std::uint8_t kind = event.gesture_kind, phase = event.phase;
  if (kind > 1 || phase > 3) return;
  retry_pending_releases();
  // Only updates produce input; the other phases just clear the pinch, and a scroll has no state
  // to clear.
  if (phase != 1) {
    if (kind == 1) zoom_ = 0;
    return;
  }
  if (kind == 1) {
    pinch(event.scale);
    return;
  }
  if (!std::isfinite(event.dx) || !std::isfinite(event.dy)) return;
  auto notches = [](float d) {
    // Clamped before the cast so the value always fits. Deltas that round to 0, such as 0.4, send
    // nothing, and the rest reach the wheel unscaled.
    return static_cast<std::int32_t>(std::round(std::clamp(static_cast<double>(d), -10000.0, 10000.0)));
  };
  const std::int32_t v = notches(event.dy), h = notches(event.dx);
  bool accepted = false;
  if (v != 0) accepted |= wheel(false, v);
  // A positive horizontal wheel amount scrolls right in Windows, so the sign is flipped and a
  // positive dx scrolls left.
  if (h != 0) accepted |= wheel(true, -h);
  if (accepted) retry_pending_releases();
}

void KeyboardInjector::pinch(float scale) {
  if (!std::isfinite(scale) || static_cast<double>(scale) <= 0.01) return;
  // Logarithms make zooming in and out cancel: scales of 1.25 and 0.8 add up to 0. The clamp
  // limits what a single update can add.
  zoom_ += std::clamp(std::log(static_cast<double>(scale)), -2.0, 2.0);
  int taps = 0;
  // A scale of 1.2 adds about 0.182, which gives two taps and leaves about 0.022 for the next
  // update. When the tap limit stops the loop, the remainder also carries over. Modifier 1 is
  // Ctrl.
  while (zoom_ >= kZoomStep && taps < kMaxZoomTaps) {
    zoom_ -= kZoomStep;
    tap_chord(vk::kOemPlus, 1);
    ++taps;
  }
  while (zoom_ <= -kZoomStep && taps < kMaxZoomTaps) {
    zoom_ += kZoomStep;
    tap_chord(vk::kOemMinus, 1);
    ++taps;
  }
}

}  // namespace slatewing::host
