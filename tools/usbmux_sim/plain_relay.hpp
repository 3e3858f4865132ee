#pragma once
// The simulated usbmuxd with one device whose two tablet ports are plain
// acceptors, for benchmarks: the benchmark thread plays the tablet app with
// plain sockets while the host side goes through the real relay.

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <thread>
#include <utility>

#include "base/runtime.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"
#include "transport/usbmux.hpp"

namespace slatewing::usbmux_sim {

struct PlainRelay {
  async::Runtime rt;
  UsbmuxSim mux;
  asio::io_context io;
  asio::ip::tcp::acceptor control_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::tcp::acceptor video_acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  transport::UsbmuxClient client{mux.endpoint()};

  PlainRelay() {
    mux.attach(SimDevice{1, "B"});
    mux.route(1, transport::kControlPort, control_acc.local_endpoint());
    mux.route(1, transport::kVideoPort, video_acc.local_endpoint());
  }

  // Host side through the relay, tablet side as accepted; nullopt on failure.
  std::optional<std::pair<transport::TcpStream, asio::ip::tcp::socket>> open(std::uint16_t port) {
    asio::ip::tcp::socket tablet(io);
    std::thread accepter([&] { tablet = (port == transport::kControlPort ? control_acc : video_acc).accept(); });
    auto host = rt.block_on([](const transport::UsbmuxClient& c, std::uint16_t p) -> async::Task<std::optional<transport::TcpStream>> {
      auto s = co_await transport::usbmux_connect(c, 1, p);
      if (!s) co_return std::nullopt;
      co_return std::move(*s);
    }(client, port));
    if (!host || !*host) {
      ErrorCode ec;
      control_acc.close(ec);
      video_acc.close(ec);
    }
    accepter.join();
    if (!host || !*host) return std::nullopt;
    tablet.set_option(asio::ip::tcp::no_delay(true));
    return std::pair{std::move(**host), std::move(tablet)};
  }
};

}  // namespace slatewing::usbmux_sim
