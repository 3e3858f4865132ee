#include "capture/displays.hpp"

namespace slatewing::capture {

// No Windows desktop here: no monitors, so lists hold the default display.
DisplayFacts gather_display_facts() { return {}; }

}  // namespace slatewing::capture
