/*
 * Pins what other code relies on by value: the position of commands in the variant, the strings
 * sent to the interface, and the state that default-built records start in.
 */
#include <gtest/gtest.h>

#include "host/worker/worker_commands.hpp"
#include "host/worker/worker_records.hpp"

namespace slatewing::host {
namespace {

// The worker numbers its commands by their position.
template <class T>
constexpr std::size_t command_number = [] {
  // T must be default constructible, because the index is read from a real value.
  WorkerCommand c{std::in_place_type<T>};
  return c.index();
}();

TEST(WorkerRecords, CommandNumbers) {
  EXPECT_EQ(command_number<worker_command::StartSession>, 0u);
  EXPECT_EQ(command_number<worker_command::ResetMoveAndZoom>, 3u);
  EXPECT_EQ(command_number<worker_command::DisplaysChanged>, 4u);
  EXPECT_EQ(command_number<worker_command::Resume>, 8u);
  // Adding a command fails here even when the numbers above still hold.
  EXPECT_EQ(std::variant_size_v<WorkerCommand>, 10u);
}

TEST(WorkerRecords, NamesTheInterfaceReceives) {
  EXPECT_EQ(session_phase_name(SessionPhase::NoIpad), "no_ipad");
  EXPECT_EQ(session_phase_name(SessionPhase::IpadUsbOnly), "ipad_usb_only");
  EXPECT_EQ(session_phase_name(SessionPhase::Stopping), "stopping");
  EXPECT_EQ(connection_state_name(ConnectionState::Disconnected), "disconnected");
  EXPECT_EQ(connection_state_name(ConnectionState::Connected), "connected");
}

TEST(WorkerRecords, InitialPresenceAndStatus) {
  const DevicePresence presence;
  EXPECT_FALSE(presence.device_name);
  EXPECT_EQ(presence.attached_count, 0u);
  // Starting as true makes the first Unavailable event a change, so it gets published.
  EXPECT_TRUE(presence.usbmuxd_running);
  const WorkerStatus status;
  EXPECT_FALSE(status.text);  // keeps the window's status line
  EXPECT_TRUE(std::holds_alternative<issue_update::Keep>(status.issue));
}

}  // namespace
}  // namespace slatewing::host
