/*
 * Builds the data-only events that replace scripts for the page's title bar and its key recorder.
 */
#include "host/shell/web_view.hpp"

namespace slatewing::host {

PageEvent custom_titlebar_event(bool maximized) {
  PageValue data = PageValue::object();
  data.set("maximized", maximized);
  return PageEvent{std::string(kCustomTitlebarEvent), std::move(data)};
}

std::optional<PageEvent> recorded_chord_event(const BridgeRecord& record, std::uint16_t key_code,
                                              std::uint32_t modifiers) {
  // With a recorder active, key code 127 with modifiers 15 passes; 128 or 16 gives nothing, and
  // on_page_key() then reports the key as not taken.
  if (record.key_recording_owner == RecordingOwner::None || key_code > 127 || modifiers > 15) return std::nullopt;
  PageValue data = PageValue::object();
  data.set("keyCode", static_cast<std::uint64_t>(key_code));
  data.set("modifiers", static_cast<std::uint64_t>(modifiers));
  data.set("owner", record.key_recording_owner == RecordingOwner::Pencil ? "pencil" : "quickKey");
  return PageEvent{std::string(kRecordedChordEvent), std::move(data)};
}

}  // namespace slatewing::host
