// The simulated usbmuxd against an independent client: the libusbmuxd tools
// (inetcat, iproxy) reach the simulated tablet app through it.

#include "tools/usbmux_sim/usbmux_sim.hpp"

#include "base/testing/run_command.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace slatewing;
using usbmux_sim::SimDevice;
using usbmux_sim::TabletSim;
using usbmux_sim::UsbmuxSim;
using slatewing::testing::run;

namespace {

const char* kSerial = "00008103-SIMULATED0001";

// Every byte becomes a three-digit octal escape for the shell's printf, so 10 turns into \012.
// Quotes, percent signs and zero bytes therefore cannot upset the single-quoted string, and the
// fixed width keeps a digit that follows from joining the escape.
std::string hex_escaped(const transport::Bytes& b) {
  std::string out;
  char buf[8];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out;
}

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.attach(SimDevice{7, kSerial});
    mux.route(7, transport::kControlPort, tablet.control_endpoint());
    // This works as an assignment in front of a shell command; the iproxy test passes the part
    // after the equals sign to setenv.
    env = "USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + std::to_string(mux.endpoint().port());
  }
  UsbmuxSim mux;
  TabletSim tablet;
  std::string env;
};

}  // namespace

TEST_F(Tools, InetcatFindsTheDeviceAndRelaysBothWays) {
  auto hello = TabletSim::frame(protocol::StandbyHello{});
  // The sleep holds inetcat's input open, so the app's answer has time to come back before end of
  // file arrives there.
  std::string cmd = "(printf '" + hex_escaped(hello) + "'; sleep 0.7) | " + env + " timeout 10 inetcat -u " +
                    kSerial + " 24360 2>/dev/null";
  std::string out = run(cmd);
  // The app answered the hello with its identity, carried back to inetcat's output.
  EXPECT_NE(out.find("iPad14,1"), std::string::npos) << out.size();
  auto got = tablet.next_control(2s);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<protocol::StandbyHello>(*got));
  // inetcat listed the devices to find the serial before connecting.
  bool listed = false, connected = false;
  for (const auto& r : mux.requests()) {
    auto* t = r.body.get_string("MessageType");
    if (t && *t == "ListDevices") listed = true;
    // Port 24360 is 0x5F28; with its two bytes swapped it is 0x285F, which is 10335. If there are
    // several Connect requests, the last one decides.
    if (t && *t == "Connect") connected = r.body.get_integer("PortNumber") == 10335 && r.body.get_integer("DeviceID") == 7;
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(connected);
}

TEST_F(Tools, InetcatReportsAnUnknownDevice) {
  std::string out = run("echo | " + env + " timeout 10 inetcat -u NOPE 24360 2>&1");
  EXPECT_EQ(tablet.next_control(200ms), std::nullopt);
  EXPECT_EQ(out.find("iPad14,1"), std::string::npos);
}

TEST_F(Tools, IproxyForwardsALocalPort) {
  // A free local port for iproxy.
  asio::io_context io;
  // Port 0 lets the system pick a free port. The probe is closed once the number is known, because
  // iproxy has to bind it itself.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto local = probe.local_endpoint().port();
  probe.close();
  pid_t pid = fork();
  if (pid == 0) {
    std::string port_map = std::to_string(local) + ":24360";
    setenv("USBMUXD_SOCKET_ADDRESS", env.substr(env.find('=') + 1).c_str(), 1);
    int devnull = open("/dev/null", 1);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("iproxy", "iproxy", port_map.c_str(), "-u", kSerial, static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  asio::ip::tcp::socket s(io);
  ErrorCode ec = asio::error::connection_refused;
  // The preset error lets the loop start. iproxy needs time to begin listening, so up to 100 tries
  // 20 ms apart allow it about two seconds, each with a new socket because a failed connect leaves
  // the old one in no dependable state.
  for (int i = 0; i < 100 && ec; ++i) {
    s = asio::ip::tcp::socket(io);
    s.connect({asio::ip::make_address("127.0.0.1"), local}, ec);
    if (ec) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ec) << ec.message();
  auto hello = TabletSim::frame(protocol::StandbyHello{});
  asio::write(s, asio::buffer(hello), ec);
  ASSERT_FALSE(ec);
  auto expect = TabletSim::frame(protocol::Identity{"iPad14,1", protocol::IdentitySize{2388, 1668}});
  // The read waits for exactly this many bytes, so the buffer takes its size from the expected
  // frame.
  transport::Bytes reply(expect.size());
  asio::read(s, asio::buffer(reply), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply, expect);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}
