/*
 * Checks the texts that a TransportError gives for each way of building it: the message for
 * people, the debug form with the kind and its fields, and the text of the wrapped error if there
 * is one. A table runs the factories through these accessors, and the end of the test looks at I/O
 * errors alone.
 */
#include "transport/error.hpp"

#include <gtest/gtest.h>

using namespace slatewing;
using namespace slatewing::transport;

TEST(TransportError, DisplayDebugAndSource) {
  struct Case {
    TransportError e;
    const char* display;
    const char* debug;
    // Set in the rows that wrap an I/O or protocol error, nullopt in the others.
    std::optional<std::string> source;
  } cases[] = {
      {TransportError::connect_refused(24360, 3),
       "iPad port 24360 refused connection (usbmuxd code 3) \u2014 open Slatewing Orlen on iPad",
       "UsbmuxdConnectRefused { port: 24360, code: 3 }", std::nullopt},
      {TransportError::device_not_found(7, 2),
       "USB device #7 disappeared during connect (usbmuxd code 2) \u2014 check USB-C cable",
       "UsbmuxdDeviceNotFound { device_id: 7, code: 2 }", std::nullopt},
      {TransportError::connect_failed(24361, -1), "usbmuxd connect to port 24361 failed (code -1)",
       "UsbmuxdConnectFailed { port: 24361, code: -1 }", std::nullopt},
      {TransportError::usbmuxd("usbmuxd connect timed out"), "usbmuxd error: usbmuxd connect timed out",
       "UsbmuxdError(\"usbmuxd connect timed out\")", std::nullopt},
      {TransportError::disconnected(), "transport disconnected", "Disconnected", std::nullopt},
      {TransportError::io_timeout("control write timed out"), "I/O error: control write timed out",
       "Io(TimedOut(\"control write timed out\"))", std::string("control write timed out")},
      {TransportError::protocol(protocol::WireError::truncated_frame()), "protocol error: truncated frame",
       "Protocol(TruncatedFrame)", std::string("truncated frame")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.source(), c.source);
  }
  auto io = TransportError::io(std::make_error_code(std::errc::connection_reset));
  EXPECT_EQ(io.kind(), TransportErrorKind::Io);
  // Built from the same error_code, because the standard library's wording differs between
  // platforms.
  EXPECT_EQ(io.message(), "I/O error: " + std::make_error_code(std::errc::connection_reset).message());
  // A reset and a time-out are both I/O errors; is_timeout() tells them apart.
  EXPECT_FALSE(io.io_error()->is_timeout());
  EXPECT_TRUE(TransportError::io_timeout("x").io_error()->is_timeout());
}
