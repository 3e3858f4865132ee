#pragma once
// Test peers for the transport tests: the host's runtime, the simulated
// usbmuxd and the simulated tablet app, all over 127.0.0.1.

#include "base/runtime.hpp"
#include "base/testing/virtual_clock.hpp"
#include "transport/usbmux.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// How long a test waits for an event that is bound to come: only a failing
// test waits this long, so it can be far longer than any busy machine needs.
inline constexpr auto kPatience = std::chrono::seconds(30);
using namespace slatewing;
using namespace slatewing::transport;
using usbmux_sim::SimDevice;
using usbmux_sim::TabletSim;
using usbmux_sim::UsbmuxSim;

inline async::Runtime::Options host_options(slatewing::TimerClock* clock = nullptr) {
  async::Runtime::Options o;
  o.shutdown_grace = kPatience;
  o.clock = clock;
  return o;
}

class SimPeers : public ::testing::Test {
 protected:
  async::Runtime rt{host_options()};
  UsbmuxSim mux;
  TabletSim tablet;
};

// The same with a second host runtime on virtual time, for what is about
// time: its tasks' sleeps and limits pass only when the test moves `clock`.
class VirtualTimePeers : public SimPeers {
 protected:
  slatewing::testing::VirtualClock clock;
  async::Runtime vrt{host_options(&clock)};
};
