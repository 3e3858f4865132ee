#pragma once
// Which pencil scenario applies to the foreground application, what the tablet
// is told its gestures do there, and which chord the host types when the
// tablet reports a gesture (with the alternation of two-chord bindings).
//
// Everything is synchronous on plain values. PencilResolverState is not
// thread-safe by itself: the session guards it with the keyboard's lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/pencil.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::protocol {

// The foreground application as matching sees it. With no foreground
// application the session passes an empty app_id and app_name "General";
// nothing matches that.
struct PencilAppContext {
  std::string app_id;    // reverse-domain id when known, else lower-case exe name
  std::string app_name;  // display only
  std::optional<std::string> window_title;
  std::optional<std::string> exe_name;  // image file name as reported, case kept
};

bool scenario_matches(const PencilScenario& scenario, const PencilAppContext& app);

// The first matching web scenario in list order, else the first matching app
// scenario, else nullptr. The pointer refers into `scenarios`.
const PencilScenario* find_pencil_scenario(std::span<const PencilScenario> scenarios,
                                           const PencilAppContext& app);

// The workspace to send to the tablet: only pencilSqueeze and pencilDoubleTap
// change. Sidebar and move-and-zoom toggles run on the tablet; everything else
// becomes a keyless custom shortcut so the tablet reports the gesture to us.
WorkspaceConfig resolve_pencil_bindings(const WorkspaceConfig& workspace, const PencilShortcuts& shortcuts,
                                        const PencilAppContext& app);

// The chords a binding stands for under a profile: 0, 1 or 2.
std::vector<PencilChord> binding_chords(const PencilBinding& binding, const ShortcutProfile& profile);

// The phase of a pencil action message on which a gesture is acted upon.
inline constexpr std::uint8_t kPencilGestureActPhase = 2;

struct PencilResolverContext {
  std::string app_id;
  PencilShortcuts shortcuts;
  std::optional<std::string> exe_name;
  std::optional<std::string> scenario_id;
  std::optional<std::uint32_t> process_id;
  std::uint64_t session = 0;

  friend bool operator==(const PencilResolverContext&, const PencilResolverContext&) = default;
};

// Alternation state of two-chord bindings, one per session. A new context
// (application, process, exe, matched scenario, session value or shortcuts)
// starts every binding at its first chord again.
struct PencilResolverState {
  std::optional<PencilResolverContext> context;
  std::array<bool, 2> toggled{};  // [squeeze, double tap]: at the second chord

  void reset() noexcept;
};

// The periodic foreground watcher's hook: forgets the alternation when the
// application, its process, its exe or the scenario it selects changed.
void pencil_context_changed(PencilResolverState& state, const PencilAppContext& app,
                            std::optional<std::uint32_t> process_id);

// One pencil action message (its kind: 0 squeeze, anything else double tap;
// and its phase) to the chord to type once, if any. Acts only on phase 2.
std::optional<PencilChord> resolve_pencil_gesture(PencilResolverState& state, std::uint8_t action_kind,
                                                  std::uint8_t action_phase, const PencilShortcuts& shortcuts,
                                                  const PencilAppContext& app,
                                                  std::optional<std::uint32_t> process_id,
                                                  std::uint64_t session_value,
                                                  const std::vector<ShortcutProfile>& profiles);

}  // namespace slatewing::protocol
