/*
 * Translates between the simulator's JSON lines and the protocol's message structs. Inbound text
 * is parsed, checked for a string "kind" and handed to a chain of comparisons that fills the
 * matching struct, mostly keeping the struct's defaults for fields the object leaves out. Outbound
 * messages go the other way through a visitor with one lambda per message type. Bad input is
 * reported by exceptions inside the helpers, and the public parse function turns them into an
 * error string. No state is kept between calls.
 */
#include "tools/usbmux_sim/sim_script.hpp"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace slatewing::usbmux_sim {

namespace {

using nlohmann::json;
using namespace protocol;

// Joins several lambdas into one callable by inheriting from them and pulling in their call
// operators, so std::visit picks the lambda by the message's type. There is no deduction guide, so
// building it with braces relies on C++20.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

json rect(const WireRect& r) { return json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// An absent field keeps WireRect's own default, so {"width":2} changes the width alone. A field of
// the wrong type throws.
WireRect rect_of(const json& j) {
  WireRect r;
  r.x = j.value("x", r.x);
  r.y = j.value("y", r.y);
  r.width = j.value("width", r.width);
  r.height = j.value("height", r.height);
  return r;
}

// Enums travel as integers, which is also how describe_message writes them. The fallback goes
// through int so that value() looks for a number; when the key is missing, the cast brings the
// same enumerator back.
template <class E>
E enum_of(const json& j, const char* key, E fallback) {
  return static_cast<E>(j.value(key, static_cast<int>(fallback)));
}

// Required fields are read with at(), which throws when the key is missing; the others use
// value(), which throws on a wrong type but not on a missing key. A name that matches no branch
// ends at the last throw, and so do kinds that go from host to tablet, such as Pong.
ControlMessage tablet_message(const std::string& kind, const json& j) {
  if (kind == "Goodbye") return Goodbye{};
  if (kind == "KeyframeRequest") return KeyframeRequest{};
  if (kind == "StandbyHello") return StandbyHello{};
  if (kind == "Identity") {
    Identity m{j.at("name").get<std::string>(), std::nullopt};
    // Once width is present height is required: a lone width is an error, while a lone height is
    // ignored.
    if (j.contains("width")) m.size = IdentitySize{j.at("width").get<std::uint32_t>(), j.at("height").get<std::uint32_t>()};
    return m;
  }
  if (kind == "PencilEvent") {
    PencilEvent m;
    // A missing event_type means 0 here, whatever the struct's default is; the same goes for
    // tool_type below.
    m.event_type = static_cast<PencilEventType>(j.value("event_type", 0));
    m.timestamp_ns = j.value("timestamp_ns", m.timestamp_ns);
    m.sequence = j.value("sequence", m.sequence);
    m.x = j.value("x", m.x);
    m.y = j.value("y", m.y);
    m.pressure = j.value("pressure", m.pressure);
    m.altitude = j.value("altitude", m.altitude);
    m.azimuth = j.value("azimuth", m.azimuth);
    m.roll = j.value("roll", m.roll);
    m.tool_type = static_cast<PencilToolType>(j.value("tool_type", 0));
    m.flags = j.value("flags", m.flags);
    return m;
  }
  if (kind == "PencilAction") {
    PencilAction m;
    m.action = enum_of(j, "action", m.action);
    m.phase = static_cast<ActionPhase>(j.value("phase", 0));
    m.value = j.value("value", m.value);
    return m;
  }
  if (kind == "ViewportCommand") {
    ViewportCommand m;
    m.command = enum_of(j, "command", m.command);
    m.display_id = j.value("display_id", std::string{});
    if (j.contains("viewport")) m.viewport = rect_of(j.at("viewport"));
    return m;
  }
  if (kind == "DisplaySettings") {
    DisplaySettings m;
    m.display_mode = enum_of(j, "display_mode", m.display_mode);
    m.quality_mode = enum_of(j, "quality_mode", m.quality_mode);
    m.color_profile = enum_of(j, "color_profile", m.color_profile);
    m.line_preview_enabled = j.value("line_preview_enabled", m.line_preview_enabled);
    m.line_preview_color = enum_of(j, "line_preview_color", m.line_preview_color);
    m.line_preview_width_pt = j.value("line_preview_width_pt", m.line_preview_width_pt);
    m.line_preview_fade_ms = j.value("line_preview_fade_ms", m.line_preview_fade_ms);
    m.hide_cursor_while_drawing = j.value("hide_cursor_while_drawing", m.hide_cursor_while_drawing);
    // An absent key and an explicit false are different, so the field is assigned only when the
    // key is there. describe_message likewise leaves the key out when the field is unset.
    if (j.contains("mirror_fill")) m.mirror_fill = j.at("mirror_fill").get<bool>();
    return m;
  }
  if (kind == "WorkspaceConfigMessage") {
    // The config comes as a JSON string, not as a nested object. Its bytes are passed on as they
    // are, without a check that they hold JSON.
    const std::string text = j.at("json").get<std::string>();
    return WorkspaceConfigMessage{Bytes(text.begin(), text.end())};
  }
  if (kind == "KeyEvent") {
    KeyEvent m;
    m.key_code = j.value("key_code", m.key_code);
    m.modifiers = j.value("modifiers", m.modifiers);
    m.phase = j.value("phase", m.phase);
    return m;
  }
  if (kind == "TextInput") return TextInput{j.at("text").get<std::string>()};
  if (kind == "Gesture") {
    Gesture m;
    m.phase = j.value("phase", m.phase);
    m.dx = j.value("dx", m.dx);
    m.dy = j.value("dy", m.dy);
    m.scale = j.value("scale", m.scale);
    m.gesture_kind = j.value("gesture_kind", m.gesture_kind);
    return m;
  }
  if (kind == "Ping") {
    Ping m;
    m.sequence = j.value("sequence", m.sequence);
    m.tablet_value = j.value("tablet_value", m.tablet_value);
    return m;
  }
  throw std::invalid_argument("not a message the tablet sends: " + kind);
}

}  // namespace

Result<ControlMessage, std::string> parse_tablet_message(std::string_view text) {
  // nlohmann reports wrong types by throwing; the tool turns that into a line.
  try {
    const json j = json::parse(text);
    // The tests run left to right, so at() is reached only once the key is known to exist. "[]",
    // "{}" and {"kind":3} thus get this message instead of a library error.
    if (!j.is_object() || !j.contains("kind") || !j.at("kind").is_string()) {
      return unexpected(std::string("a message is an object with a \"kind\" string"));
    }
    return tablet_message(j.at("kind").get<std::string>(), j);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

// There is one lambda per alternative, so a type added to ControlMessage stops this from compiling
// until it gets a lambda here. Each lambda returns json because std::visit needs one common result
// type.
std::string describe_message(const ControlMessage& message) {
  const json j = std::visit(
      Overloaded{
          [](const Goodbye&) { return json{{"kind", "Goodbye"}}; },
          [](const StreamActive& m) { return json{{"kind", "StreamActive"}, {"active", m.active}}; },
          [](const StandbyHello&) { return json{{"kind", "StandbyHello"}}; },
          [](const StandbyNotice&) { return json{{"kind", "StandbyNotice"}}; },
          [](const Identity& m) { return json{{"kind", "Identity"}, {"name", m.name}}; },
          [](const VideoAccessUnit& m) {
            return json{{"kind", "VideoAccessUnit"}, {"sequence", m.sequence}, {"bytes", m.data.size()},
                        {"codec", static_cast<int>(m.codec)}, {"flags", m.flags}, {"viewport", rect(m.viewport)}};
          },
          [](const KeyframeRequest&) { return json{{"kind", "KeyframeRequest"}}; },
          [](const PencilEvent& m) { return json{{"kind", "PencilEvent"}, {"sequence", m.sequence}}; },
          [](const PencilAction& m) { return json{{"kind", "PencilAction"}, {"action", static_cast<int>(m.action)}}; },
          [](const ViewportCommand& m) {
            return json{{"kind", "ViewportCommand"}, {"command", static_cast<int>(m.command)},
                        {"display_id", m.display_id}, {"viewport", rect(m.viewport)}};
          },
          [](const ActiveAppChanged& m) {
            return json{{"kind", "ActiveAppChanged"}, {"bundle_id", m.bundle_id}, {"display_name", m.display_name}};
          },
          [](const DisplaySettings& m) {
            json d{{"kind", "DisplaySettings"},
                   {"display_mode", static_cast<int>(m.display_mode)},
                   {"quality_mode", static_cast<int>(m.quality_mode)},
                   {"color_profile", static_cast<int>(m.color_profile)},
                   {"line_preview_enabled", m.line_preview_enabled},
                   {"line_preview_color", static_cast<int>(m.line_preview_color)},
                   {"line_preview_width_pt", m.line_preview_width_pt},
                   {"line_preview_fade_ms", m.line_preview_fade_ms},
                   {"hide_cursor_while_drawing", m.hide_cursor_while_drawing}};
            if (m.mirror_fill) d["mirror_fill"] = *m.mirror_fill;
            return d;
          },
          [](const WorkspaceConfigMessage& m) {
            // Invalid UTF-8 from the host is replaced, not a reason to drop the line.
            const std::string text(m.json.begin(), m.json.end());
            return json{{"kind", "WorkspaceConfigMessage"}, {"json", text}};
          },
          [](const KeyEvent& m) { return json{{"kind", "KeyEvent"}, {"key_code", m.key_code}}; },
          [](const TextInput& m) { return json{{"kind", "TextInput"}, {"text", m.text}}; },
          [](const Gesture& m) { return json{{"kind", "Gesture"}, {"gesture_kind", m.gesture_kind}}; },
          [](const Ping& m) { return json{{"kind", "Ping"}, {"sequence", m.sequence}}; },
          [](const Pong& m) {
            return json{{"kind", "Pong"}, {"sequence", m.sequence}, {"tablet_value", m.tablet_value},
                        {"host_time_ns", m.host_time_ns}};
          },
      },
      message);
  // An indent of -1 keeps the object on one line, and a newline inside a string is written as an
  // escape. The replace handler swaps invalid UTF-8 for the replacement character, where the
  // default handler would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace slatewing::usbmux_sim
