#pragma once
// The simulator program's line protocol, so a script can play the tablet:
// each command line names a device and a message as JSON, and every message
// the host sends comes back as one JSON line. Kept apart from main so the
// translation is tested without processes.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "protocol/messages.hpp"

namespace slatewing::usbmux_sim {

// A message the tablet sends, from {"kind":"TextInput","text":"hi"} and the
// like; the field names are the message struct's own. Unknown kinds, host-only
// kinds and wrong field types are errors naming the problem.
Result<protocol::ControlMessage, std::string> parse_tablet_message(std::string_view json);

// One line of JSON for a message the host sent: {"kind":…, fields…}. Video
// access units carry their sizes, not their bytes.
std::string describe_message(const protocol::ControlMessage& message);

}  // namespace slatewing::usbmux_sim
