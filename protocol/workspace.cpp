/*
 * Builds the built-in shortcut profiles, picks the profile that fits an application identifier,
 * and tells whether an identifier or executable path belongs to a browser. Small local helpers
 * turn arguments into records, so the profile data reads as tables. Nothing is cached:
 * builtin_profiles() makes fresh values, default_profiles() puts them into a new workspace and
 * builtin_profile() picks one by id. lookup_profile() searches the caller's list and turns to
 * builtin_profile() last. The lookup and the browser test both trim and lower-case their input
 * before comparing it with lower-cased entries.
 */
#include "protocol/workspace.hpp"

#include <array>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace slatewing::protocol {

namespace {

// Key codes used by the built-in profiles.
enum Key : std::uint16_t {
  // The enum is unscoped so that a name such as Z converts implicitly to the u16 that key() takes
  // and to the optional codes of profile().
  S = 1, F = 3, H = 4, G = 5, Z = 6, C = 8, V = 9, B = 11, E = 14, Equals = 24, Minus = 27, Digit0 = 29,
  RightBracket = 30, LeftBracket = 33, I = 34, P = 35, M = 46, Period = 47, Tab = 48, Delete = 51, Escape = 53,
};

// The braces fill QuickKeyAction by position. Its first three members are all strings, so
// reordering them there would mix up ids, captions and icons without a compile error. Leaving out
// `mods` gives the bare key.
QuickKeyAction key(const char* id, const char* label, const char* symbol, std::uint16_t code, std::uint32_t mods = 0) {
  return {id, label, symbol, code, mods};
}

// The two lists are taken by value and moved into the record. A key code may be std::nullopt for a
// profile that has no such key.
ShortcutProfile profile(const char* id, const char* name, std::vector<std::string> patterns,
                        std::optional<std::uint16_t> brush, std::optional<std::uint16_t> eraser,
                        std::optional<std::uint16_t> eyedropper, EraserSwitchMode mode,
                        std::vector<QuickKeyAction> keys) {
  ShortcutProfile p;
  p.id = id;
  p.name = name;
  p.bundle_id_patterns = std::move(patterns);
  p.quick_keys = std::move(keys);
  p.brush_key_code = brush;
  p.eraser_key_code = eraser;
  p.eyedropper_key_code = eyedropper;
  p.eraser_switch_mode = mode;
  return p;
}

// Bits 1 and 2 combine to 3, the modifier set of the Redo keys below.
constexpr std::uint32_t kCmdShift = kCommand | kShift;
const char* const kMirrorSymbol = "arrow.left.and.right.righttriangle.left.righttriangle.right";

// Compares bytes, so callers lower-case both sides first. An empty prefix matches any string,
// which callers have to rule out where it matters.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<ShortcutProfile> builtin_profiles() {
  using actions::DualKeySwap;
  using actions::SingleKeyToggle;
  std::vector<ShortcutProfile> out;
  out.reserve(5);
  // The eraser key doubles as the toggle chord here. profile_from_wire() falls back to this same
  // mode for the id "krita" when a record carries none, so a change here needs one there too.
  out.push_back(profile("krita", "Krita", {"org.krita", "org.kde.krita"}, B, E, I, SingleKeyToggle{E, 0},
                        {
                            key("krita.undo", "Undo", "arrow.uturn.backward", Z, kCommand),
                            key("krita.redo", "Redo", "arrow.uturn.forward", Z, kCmdShift),
                            key("krita.brush", "Brush", "paintbrush.pointed", B),
                            key("krita.eraser", "Eraser", "eraser", E),
                            key("krita.picker", "Picker", "eyedropper", I),
                            key("krita.sizeDown", "Size-", "minus.circle", LeftBracket),
                            key("krita.sizeUp", "Size+", "plus.circle", RightBracket),
                            key("krita.mirror", "Mirror", kMirrorSymbol, M),
                            key("krita.save", "Save", "square.and.arrow.down", S, kCommand),
                        }));
  // The brush and eraser slots hold G and H, the same codes as the Grab and Hide quick keys, and
  // the eyedropper slot stays empty.
  out.push_back(profile("blender", "Blender", {"org.blenderfoundation.blender"}, G, H, std::nullopt,
                        DualKeySwap{G, 0, H, 0},
                        {
                            key("blender.undo", "Undo", "arrow.uturn.backward", Z, kCommand),
                            key("blender.redo", "Redo", "arrow.uturn.forward", Z, kCmdShift),
                            key("blender.grab", "Grab", "hand.draw", G),
                            key("blender.radius", "Radius", "circle.dashed", F),
                            key("blender.strength", "Strength", "dial.medium", F, kShift),
                            key("blender.mode", "Mode", "switch.2", Tab),
                            key("blender.frame", "Frame", "scope", Period),
                            key("blender.hide", "Hide", "eye.slash", H),
                            key("blender.save", "Save", "square.and.arrow.down", S, kCommand),
                        }));
  out.push_back(profile("photoshop", "Photoshop", {"com.adobe.Photoshop"}, B, E, I, DualKeySwap{B, 0, E, 0},
                        {
                            key("ps.undo", "Undo", "arrow.uturn.backward", Z, kCommand),
                            key("ps.redo", "Redo", "arrow.uturn.forward", Z, kCmdShift),
                            key("ps.brush", "Brush", "paintbrush.pointed", B),
                            key("ps.eraser", "Eraser", "eraser", E),
                            key("ps.picker", "Picker", "eyedropper", I),
                            key("ps.sizeDown", "Size-", "minus.circle", LeftBracket),
                            key("ps.sizeUp", "Size+", "plus.circle", RightBracket),
                            key("ps.fit", "Fit", "arrow.up.left.and.arrow.down.right", Digit0, kCommand),
                            key("ps.save", "Save", "square.and.arrow.down", S, kCommand),
                        }));
  out.push_back(profile("csp", "CSP", {"jp.co.celsys.CLIPSTUDIOPAINT"}, P, E, I, DualKeySwap{P, 0, E, 0},
                        {
                            key("csp.undo", "Undo", "arrow.uturn.backward", Z, kCommand),
                            key("csp.redo", "Redo", "arrow.uturn.forward", Z, kCmdShift),
                            key("csp.pen", "Pen", "pencil.tip", P),
                            key("csp.eraser", "Eraser", "eraser", E),
                            key("csp.picker", "Picker", "eyedropper", I),
                            key("csp.sizeDown", "Size-", "minus.circle", LeftBracket),
                            key("csp.sizeUp", "Size+", "plus.circle", RightBracket),
                            key("csp.flip", "Flip", kMirrorSymbol, H),
                            key("csp.save", "Save", "square.and.arrow.down", S, kCommand),
                        }));
  // The empty pattern list keeps this profile out of both matching passes of lookup_profile(). It
  // is found by its id instead, so the id has to stay "general".
  out.push_back(profile("general", "General", {}, B, E, I, DualKeySwap{B, 0, E, 0},
                        {
                            key("gen.undo", "Undo", "arrow.uturn.backward", Z, kCommand),
                            key("gen.redo", "Redo", "arrow.uturn.forward", Z, kCmdShift),
                            key("gen.copy", "Copy", "doc.on.doc", C, kCommand),
                            key("gen.paste", "Paste", "doc.on.clipboard", V, kCommand),
                            key("gen.save", "Save", "square.and.arrow.down", S, kCommand),
                            key("gen.zoomIn", "Zoom+", "plus.magnifyingglass", Equals, kCommand),
                            key("gen.zoomOut", "Zoom-", "minus.magnifyingglass", Minus, kCommand),
                            key("gen.delete", "Del", "delete.left", Delete),
                            key("gen.esc", "Esc", "escape", Escape),
                        }));
  return out;
}

WorkspaceConfig default_profiles() {
  // Starts from the member initialisers, so host_name is absent until someone sets it.
  WorkspaceConfig w;
  w.profiles = builtin_profiles();
  return w;
}

std::optional<ShortcutProfile> builtin_profile(std::string_view id) {
  // The temporary vector lives until the loop ends, so the match can be moved out instead of
  // copied. A call builds the whole set even for an unknown id.
  for (auto& p : builtin_profiles())
    if (p.id == id) return std::move(p);
  return std::nullopt;
}

ShortcutProfile lookup_profile(std::string_view app_id, const std::vector<ShortcutProfile>& profiles) {
  // Patterns are lower-cased below but not trimmed, so one with white space around it cannot equal
  // `wanted`.
  const std::string wanted = unicode::to_lower(utf8::trim(app_id));
  if (!wanted.empty() && !profiles.empty()) {
    // Exact matches get a full pass of their own. With "com.a" in the first profile and "com.a.b"
    // in the second, the identifier "com.a.b" selects the second; a single combined loop would
    // stop at the first.
    for (const auto& p : profiles)
      for (const auto& pattern : p.bundle_id_patterns)
        if (unicode::to_lower(pattern) == wanted) return p;
    // The first hit in list order wins, not the longest pattern: "org.krita.beta" starts with
    // "org.krita" and selects krita. Empty patterns are skipped because they would match any
    // identifier.
    for (const auto& p : profiles)
      for (const auto& pattern : p.bundle_id_patterns)
        if (!pattern.empty() && starts_with(wanted, unicode::to_lower(pattern))) return p;
  }
  for (const auto& p : profiles)
    if (p.id == "general") return p;
  // Dereferenced without a check, which relies on builtin_profiles() containing the id "general".
  return *builtin_profile("general");
}

bool is_browser(std::string_view text) {
  // Keep the size equal to the number of entries. A larger size would leave empty views at the
  // end, and an empty prefix makes any name count as a browser.
  static constexpr std::array<std::string_view, 17> kBrowsers = {
      "com.google.Chrome",   "com.apple.Safari",    "company.thebrowser.Browser", "com.microsoft.edgemac",
      "com.brave.Browser",   "org.mozilla.firefox", "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
      "com.kagi.kagimacOS",  "company.thebrowser.dia", "chrome.exe",             "msedge.exe",
      "firefox.exe",         "brave.exe",           "vivaldi.exe",                "opera.exe",
      "arc.exe",
  };
  // Cuts a path down to its file name with either separator: "C:\Apps\chrome.exe" becomes
  // "chrome.exe". A bundle identifier has no separator and stays whole. Text ending in a separator
  // becomes empty and yields false.
  const auto slash = text.find_last_of("\\/");
  if (slash != std::string_view::npos) text = text.substr(slash + 1);
  const std::string name = unicode::to_lower(utf8::trim(text));
  if (name.empty()) return false;
  // A prefix is enough, so variants count as well: "com.google.chrome.canary" matches the first
  // entry.
  for (std::string_view entry : kBrowsers)
    if (starts_with(name, unicode::to_lower(entry))) return true;
  return false;
}

}  // namespace slatewing::protocol
