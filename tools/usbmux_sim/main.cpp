// usbmux_sim [--port N] [--device ID] [--serial TEXT]
// Serves a simulated usbmuxd on 127.0.0.1 with one attached device whose
// ports 24360 and 24361 lead to a simulated tablet app. Runs until standard
// input closes.

#include "tools/usbmux_sim/usbmux_sim.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace slatewing;
  std::uint16_t port = 27015;
  usbmux_sim::SimDevice device;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--port") port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    else if (a == "--device") device.id = std::atoll(argv[i + 1]);
    else if (a == "--serial") device.serial = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: usbmux_sim [--port N] [--device ID] [--serial TEXT]\n");
      return 2;
    }
  }
  usbmux_sim::TabletSim tablet;
  usbmux_sim::UsbmuxSim mux(port);
  mux.route(device.id, transport::kControlPort, tablet.control_endpoint());
  mux.route(device.id, transport::kVideoPort, tablet.video_endpoint());
  mux.attach(device);
  auto ep = mux.endpoint();
  std::printf("usbmuxd simulator on 127.0.0.1:%u, device %lld\n", ep.port(), static_cast<long long>(device.id));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
