#pragma once
// updateSettings: the page's settings keys, in its own spellings, written
// into the in-memory settings; the pencil gestures kept in step with the
// pencil shortcuts; issues a mode change makes obsolete cleared; the file
// saved; the worker and the page told.

#include <vector>

#include "host/bridge/dispatch.hpp"

namespace slatewing::host {

void apply_settings_update(BridgeRecord& record, const PageValue& payload, ActionOutcome& outcome);

// Objects with numeric x and y, each clamped into 0..1 (not finite: 0);
// anything else skipped.
std::vector<protocol::PressureControlPoint> collect_pressure_points(const PageValue& array);

}  // namespace slatewing::host
