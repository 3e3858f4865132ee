#pragma once
// Test peers for the transport tests: the host's runtime, the simulated
// usbmuxd and the simulated tablet app, all over 127.0.0.1.

#include "base/runtime.hpp"
#include "transport/usbmux.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace slatewing;
using namespace slatewing::transport;
using usbmux_sim::SimDevice;
using usbmux_sim::TabletSim;
using usbmux_sim::UsbmuxSim;

class SimPeers : public ::testing::Test {
 protected:
  async::Runtime rt;
  UsbmuxSim mux;
  TabletSim tablet;
};
