// Feeds arbitrary bytes to the usbmuxd packet reader as a stream of packets,
// the way the Listen task reads them: header, length check, body, property
// list, device message.
//
// Checked: nothing crashes; a header that passes has a length in 16..1 MiB;
// every dictionary that is read and can be written again reads back equal
// (reals that are NaN aside, which equal nothing); a device event carries
// the id and connection type it was read from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "base/testing/fuzz_limits.hpp"
#include "transport/plist.hpp"
#include "transport/usbmux.hpp"

using namespace slatewing::transport;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_nan(const PlistValue& v);
bool has_nan(const PlistDict& d) {
  for (const auto& e : d.entries())
    if (has_nan(e.value)) return true;
  return false;
}
bool has_nan(const PlistValue& v) {
  if (const auto* r = std::get_if<double>(&v.v)) return std::isnan(*r);
  if (const auto* d = std::get_if<PlistDict>(&v.v)) return has_nan(*d);
  if (const auto* a = std::get_if<PlistArray>(&v.v)) {
    for (const auto& item : *a)
      if (has_nan(item)) return true;
  }
  return false;
}

void check_dict(const PlistDict& dict) {
  if (auto ev = usbmux_parse_attach(dict)) {
    check(dict.get_integer("DeviceID").has_value());
    if (const auto* a = std::get_if<DeviceAttached>(&*ev)) {
      check(a->device.device_id == *dict.get_integer("DeviceID"));
      check(a->device.connection_type == "USB");
    } else {
      check(std::get<DeviceDetached>(*ev).device_id == *dict.get_integer("DeviceID"));
    }
  }
  auto packet = usbmux_encode(dict, 7);
  if (!packet) return;  // text XML cannot carry, or too large
  auto header = usbmux_parse_header(std::span(packet->data(), 16));
  check(header && header->length == packet->size() && header->tag == 7);
  auto again = usbmux_parse_body(std::span(*packet).subspan(16));
  check(again.has_value());
  if (!has_nan(dict)) check(*again == dict);
}

}  // namespace

// One packet of the largest size usbmuxd may send.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, kUsbmuxMaxPacket);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 16) {
    auto header = usbmux_parse_header(rest.first(16));
    if (!header) {
      check(!header.error().message().empty());
      return 0;
    }
    check(header->length >= 16 && header->length <= kUsbmuxMaxPacket);
    rest = rest.subspan(16);
    const std::size_t body = header->length - 16;
    if (body > rest.size()) return 0;  // the stream ends inside the body
    auto dict = usbmux_parse_body(rest.first(body));
    rest = rest.subspan(body);
    if (!dict) {
      check(!dict.error().message().empty());
      continue;
    }
    check_dict(*dict);
  }
  return 0;
}
