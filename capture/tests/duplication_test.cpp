// The duplication's mode machine, pointer bookkeeping and output matching,
// on a scripted device that answers with the HRESULTs Windows gives.

#include "capture/duplication.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/testing/virtual_clock.hpp"

namespace slatewing::capture::dup {
namespace {

using namespace std::chrono_literals;
using slatewing::testing::VirtualClock;

// Drives a real DuplicationSource with a scripted device and a virtual clock, so mode changes,
// sleeps and errors can be provoked without a screen. The device tests queue results, call
// acquire, then compare the outcome with the recorded calls and sleeps. An exhausted queue falls
// back to a default answer, so a test scripts only the steps it is about. The last tests need no
// device: they pass plain data to the functions that choose a monitor, match it to an adapter
// output and merge the output's description.
constexpr std::int32_t kOk = 0;
// The cast keeps the bit pattern, so a code with the top bit set becomes negative and fails the
// device's hr >= 0 checks.
constexpr std::int32_t kNotImpl = static_cast<std::int32_t>(0x80004001);
constexpr std::int32_t kInvalidCall = static_cast<std::int32_t>(0x887A0001);

// One scripted answer to acquire_next_frame. The info is handed out even when hr is a failure.
struct AcquireStep {
  std::int32_t hr = kOk;
  FrameInfo info;
};

// Pops one scripted answer per call and records what tests compare afterwards. Its methods also
// check the caller's discipline: acquiring needs a held duplication, reading the image or the
// pointer shape needs exactly one held frame, and a GDI copy needs the duplication to be gone.
class ScriptedDevice final : public DuplicationDevice {
 public:
  std::deque<std::int32_t> duplicate_results;  // empty: success
  std::deque<AcquireStep> acquires;            // empty: wait time-out
  std::deque<bool> factory_current;            // empty: current
  std::int32_t shape_result = kOk;
  // Type 2, 32 by 32 pixels, a pitch of 128 bytes (32 pixels of 4 bytes) and the hotspot at 1, 2.
  ShapeInfo shape{2, 32, 32, 128, 1, 2};
  // Reported as the needed size whatever buffer is passed in, so a test can set it above or below
  // the buffer's size.
  std::uint32_t shape_required = 32 * 128;
  // While this is a success, a failed acquire is judged by its own code alone; a failure here
  // turns it into a lost device.
  std::int32_t removed_reason = kOk;
  std::deque<Result<bool, CaptureError>> gdi_results;  // empty: copied
  // Not used up by a call: once set, take_image keeps failing until the test clears it.
  std::optional<CaptureError> take_error;
  DisplayInfo display_info;

  // Recorded.
  std::vector<std::string> calls;
  // The size of the span that was passed, which can be smaller than the buffer the source keeps
  // behind it.
  std::vector<std::uint32_t> shape_buffer_sizes;
  // True from a successful duplicate() until release_duplication(); a failed duplicate() clears it
  // as well.
  bool holding = false;
  bool cached = false;
  // Goes up with a successful acquire and down with release_frame. A forgotten release would make
  // it 2 at the next read, where 1 is expected.
  int frames_held = 0;

  // These values appear word for word in the expected errors and in info(), such as
  // gdi='\\.\DISPLAY1' (2560x1440), so changing them breaks the open tests.
  ScriptedDevice() {
    display_info.name = "Test Monitor";
    display_info.gdi_name = "\\\\.\\DISPLAY1";
    display_info.width = 2560;
    display_info.height = 1440;
  }

  bool factory_is_current() override {
    if (factory_current.empty()) return true;
    // One answer per query: {true, false} passes the first check and fails the second within the
    // same acquire.
    const bool v = factory_current.front();
    factory_current.pop_front();
    return v;
  }
  std::int32_t duplicate() override {
    calls.push_back("duplicate");
    std::int32_t hr = kOk;
    // The comma puts the read and the pop under the same if, and the front has to be read before
    // it is popped.
    if (!duplicate_results.empty()) hr = duplicate_results.front(), duplicate_results.pop_front();
    holding = hr >= 0;
    return hr;
  }
  void release_duplication() override {
    calls.push_back("release_duplication");
    holding = false;
  }
  void refresh_output() override { calls.push_back("refresh_output"); }
  std::int32_t acquire_next_frame(std::uint32_t, FrameInfo& info) override {
    calls.push_back("acquire");
    EXPECT_TRUE(holding);
    // kWaitTimeout is a failure code, so an unscripted acquire holds no frame and needs no
    // release.
    AcquireStep step{kWaitTimeout, {}};
    if (!acquires.empty()) step = acquires.front(), acquires.pop_front();
    if (step.hr >= 0) ++frames_held;
    info = step.info;
    return step.hr;
  }
  std::int32_t pointer_shape(std::span<std::uint8_t> buffer, std::uint32_t& required, ShapeInfo& out) override {
    shape_buffer_sizes.push_back(static_cast<std::uint32_t>(buffer.size()));
    EXPECT_EQ(frames_held, 1);
    // Each byte is its own index modulo 256, so a test can tell which position a kept byte came
    // from. The whole span is filled, even past shape_required.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
    required = shape_required;
    out = shape;
    return shape_result;
  }
  Status<CaptureError> take_image() override {
    calls.push_back("take_image");
    EXPECT_EQ(frames_held, 1);
    if (take_error) return fail(*take_error);
    cached = true;
    return {};
  }
  bool has_cached_image() const override { return cached; }
  void release_frame() override {
    calls.push_back("release_frame");
    --frames_held;
  }
  std::int32_t device_removed_reason() override { return removed_reason; }
  Result<bool, CaptureError> gdi_capture() override {
    calls.push_back("gdi_capture");
    EXPECT_FALSE(holding);
    if (gdi_results.empty()) return true;
    auto r = gdi_results.front();
    gdi_results.pop_front();
    return r;
  }
  DesktopImage image() const override { return {2560, 1440, holding}; }
  Status<CaptureError> read_pixels(const PixelRect&, std::span<std::uint8_t>) override { return {}; }
  Result<SurfaceRef, CaptureError> compose(const PixelRect*, std::span<const std::uint8_t>) override {
    return SurfaceRef{};
  }
  const DisplayInfo& display() const override { return display_info; }
  std::string adapter_description() const override { return "Scripted Adapter"; }
  bool hdr() const override { return false; }
};

// A nonzero present time (1) announces a new image; the zero after it means that the pointer did
// not change.
FrameInfo image_frame() { return {1, 0, false, 0, 0, 0}; }
// The reverse of image_frame: nothing presented, but a pointer update time of 5. A shape_size of 0
// announces no new shape.
FrameInfo pointer_frame(std::int32_t x, std::int32_t y, bool visible, std::uint32_t shape_size = 0) {
  return {0, 5, visible, x, y, shape_size};
}

// Owns an opened source and the clock it runs on. The open_results are used in order, the first by
// open() and the rest by later probes or recreates; with none, the source starts out duplicating.
// The device pointer is only borrowed and is valid as long as source is. The clock is declared
// first and so is destroyed last.
struct Fixture {
  VirtualClock clock;
  ScriptedDevice* device = nullptr;
  std::unique_ptr<DuplicationSource> source;

  explicit Fixture(std::deque<std::int32_t> open_results = {}) {
    auto d = std::make_unique<ScriptedDevice>();
    d->duplicate_results = std::move(open_results);
    // Taken before the move, because ownership of the device goes to the source.
    device = d.get();
    auto opened = DuplicationSource::open(std::move(d), clock);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) source = std::move(*opened);
  }
  // For calls that must succeed. An error is recorded as a test failure and a default outcome
  // returned, so the error result is not dereferenced.
  AcquireOutcome acquire(bool discard = false, std::uint32_t timeout = 16) {
    auto r = source->acquire(timeout, discard);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : AcquireOutcome{};
  }
  // The counterpart for calls that must fail; an unexpected success yields a default error, which
  // then fails the caller's comparison too.
  CaptureError acquire_error() {
    auto r = source->acquire(16, false);
    EXPECT_FALSE(r);
    return r ? CaptureError{} : r.error();
  }
};

// Each row is one answer to the first DuplicateOutput. The four transient codes still open, in GDI
// mode; a removed or reset device is reported as lost; the remaining code is an init error whose
// text also carries the display size.
TEST(DuplicationOpen, TheFirstDuplicationDecidesTheMode) {
  struct Case {
    std::int32_t hr;
    bool opens;
    bool duplicating;
    CaptureError error;
  };
  const Case cases[] = {
      {kOk, true, true, {}},
      {kAccessDenied, true, false, {}},
      {kNotCurrentlyAvailable, true, false, {}},
      {kSessionDisconnected, true, false, {}},
      {kAccessLost, true, false, {}},
      {kDeviceRemoved, false, false,
       CaptureError::device_lost("DuplicateOutput on adapter='Scripted Adapter' gdi='\\\\.\\DISPLAY1': " +
                                 hresult_text(kDeviceRemoved))},
      {kDeviceReset, false, false,
       CaptureError::device_lost("DuplicateOutput on adapter='Scripted Adapter' gdi='\\\\.\\DISPLAY1': " +
                                 hresult_text(kDeviceReset))},
      // What Wine answers: not transient, so opening fails.
      {kNotImpl, false, false,
       CaptureError::init("DuplicateOutput on adapter='Scripted Adapter' gdi='\\\\.\\DISPLAY1' (2560x1440): " +
                          hresult_text(kNotImpl))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hr);
    VirtualClock clock;
    auto d = std::make_unique<ScriptedDevice>();
    d->duplicate_results = {c.hr};
    auto opened = DuplicationSource::open(std::move(d), clock);
    // Has to be an ASSERT: going on after a mismatch would read a value or an error that the
    // result does not hold.
    ASSERT_EQ(bool(opened), c.opens);
    if (c.opens) {
      EXPECT_EQ((*opened)->duplicating(), c.duplicating);
      EXPECT_EQ((*opened)->info().duplication, c.duplicating);
      EXPECT_EQ((*opened)->info().capture_width, 2560u);
      EXPECT_EQ((*opened)->info().adapter_description, "Scripted Adapter");
    } else {
      EXPECT_EQ(opened.error(), c.error);
    }
  }
}

// The two scripted denials serve the opening and the first probe. The second probe finds the queue
// empty, which means success, so the upgrade happens 1500 ms after opening.
TEST(DuplicationGdiMode, UpgradeProbeEvery750msFromOpening) {
  Fixture f({kAccessDenied, kAccessDenied});
  ASSERT_FALSE(f.source->duplicating());
  f.device->calls.clear();
  // Before 750 ms: GDI frames, no probe.
  f.clock.advance(749ms);
  EXPECT_TRUE(f.acquire().update.new_image);
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"gdi_capture"}));
  // At 750 ms a probe that fails transiently; the call goes on in GDI mode.
  f.clock.advance(1ms);
  f.device->calls.clear();
  auto o = f.acquire();
  EXPECT_EQ(o.status, AcquireStatus::Updated);
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"duplicate", "gdi_capture"}));
  // The next probe is 750 ms after that one, and it succeeds.
  f.clock.advance(749ms);
  f.device->calls.clear();
  f.acquire();
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"gdi_capture"}));
  f.clock.advance(1ms);
  f.device->calls.clear();
  // The upgrading call only switches the mode: it reports Reopened and neither copies by GDI nor
  // acquires a frame.
  EXPECT_EQ(f.acquire().status, AcquireStatus::Reopened);
  // Here the output is refreshed after the duplication succeeded, whereas a recreate refreshes it
  // before trying.
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"duplicate", "refresh_output"}));
  EXPECT_TRUE(f.source->duplicating());
  EXPECT_TRUE(f.source->info().duplication);
  // From now on the duplication is read.
  f.device->acquires = {{kOk, image_frame()}};
  EXPECT_TRUE(f.acquire().update.new_image);
}

// A probe is more forgiving than the opening: only a removed or reset device ends the capture, and
// the source can otherwise go on with GDI.
TEST(DuplicationGdiMode, ProbeMeetingALostDeviceFails) {
  for (std::int32_t hr : {kDeviceRemoved, kDeviceReset}) {
    Fixture f({kAccessDenied, hr});
    f.clock.advance(750ms);
    EXPECT_EQ(f.acquire_error(), CaptureError::device_lost("DuplicateOutput upgrade probe: " + hresult_text(hr)));
  }
  // Any other failure of the probe keeps GDI mode.
  Fixture f({kAccessDenied, kInvalidCall});
  f.clock.advance(750ms);
  EXPECT_EQ(f.acquire().status, AcquireStatus::Updated);
  EXPECT_FALSE(f.source->duplicating());
}

TEST(DuplicationGdiMode, DiscardAndFailedCopiesSleepAndProduceNothing) {
  Fixture f({kAccessDenied});
  struct Case {
    std::uint32_t timeout;
    std::chrono::milliseconds sleep;
  };
  // A discarding call sleeps for its timeout held within 1 to 16 ms: 0 becomes 1, 5 stays 5 and
  // 100 becomes 16. The sleeps move the clock by 38 ms in all, far below the 750 ms at which a
  // probe would add a call.
  for (Case c : {Case{0, 1ms}, Case{5, 5ms}, Case{16, 16ms}, Case{100, 16ms}}) {
    f.clock.sleeps.clear();
    f.device->calls.clear();
    EXPECT_EQ(f.acquire(true, c.timeout).status, AcquireStatus::Skipped);
    EXPECT_EQ(f.clock.sleeps, (std::vector<VirtualClock::Duration>{c.sleep}));
    EXPECT_TRUE(f.device->calls.empty());
  }
  // A GDI call that failed: 33 ms, nothing new.
  f.clock.sleeps.clear();
  f.device->gdi_results = {false};
  EXPECT_EQ(f.acquire().status, AcquireStatus::NoChange);
  EXPECT_EQ(f.clock.sleeps, (std::vector<VirtualClock::Duration>{33ms}));
  // The texture could not be made: an error.
  f.device->gdi_results = {fail(CaptureError::init("CreateTexture2D fallback BGRA: x"))};
  EXPECT_EQ(f.acquire_error(), CaptureError::init("CreateTexture2D fallback BGRA: x"));
}

TEST(DuplicationMode, FactoryNoLongerCurrentIsDeviceLostInBothModes) {
  const CaptureError lost =
      CaptureError::device_lost("DXGI factory is no longer current (GPU reset, HDR toggle, or display topology change)");
  // The first opens duplicating, the second in GDI mode; the error must be the same.
  for (auto open : {kOk, kAccessDenied}) {
    Fixture f({open});
    f.clock.advance(1s);  // a probe would be due in GDI mode
    f.device->factory_current = {false};
    f.device->calls.clear();
    EXPECT_EQ(f.acquire_error(), lost);
    EXPECT_TRUE(f.device->calls.empty());  // checked before anything else
  }
}

// A code that does not itself mean a lost device is checked against the removed reason.
// kInvalidCall stays an init error while that reason is kOk, and becomes device lost, with both
// codes in the text, when it is kDeviceRemoved.
TEST(DuplicationMode, AcquireErrors) {
  struct Case {
    std::int32_t hr;
    std::int32_t removed_reason;
    CaptureError error;
  };
  const Case cases[] = {
      {kDeviceRemoved, kOk, CaptureError::device_lost("AcquireNextFrame device lost: " + hresult_text(kDeviceRemoved))},
      {kDeviceReset, kOk, CaptureError::device_lost("AcquireNextFrame device lost: " + hresult_text(kDeviceReset))},
      {kInvalidCall, kOk, CaptureError::init("AcquireNextFrame failed: " + hresult_text(kInvalidCall))},
      {kInvalidCall, kDeviceRemoved,
       CaptureError::device_lost("D3D11 device removed during AcquireNextFrame (" + hresult_text(kInvalidCall) +
                                 "): " + hresult_text(kDeviceRemoved))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hr);
    Fixture f;
    f.device->acquires = {{c.hr, {}}};
    f.device->removed_reason = c.removed_reason;
    EXPECT_EQ(f.acquire_error(), c.error);
  }
}

TEST(DuplicationMode, WaitTimeoutIsNoChangeWithoutTouchingTheImage) {
  Fixture f;
  f.device->calls.clear();
  const AcquireOutcome o = f.acquire();
  EXPECT_EQ(o.status, AcquireStatus::NoChange);
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"acquire"}));  // no frame to release
}

// The old duplication is let go before the output is refreshed and a new one requested. The
// recreating call returns no image, so the second scripted step is left for the next acquire.
TEST(DuplicationMode, AccessLostRecreatesTheDuplication) {
  Fixture f;
  f.device->acquires = {{kAccessLost, {}}, {kOk, image_frame()}};
  f.device->calls.clear();
  EXPECT_EQ(f.acquire().status, AcquireStatus::Reopened);
  EXPECT_EQ(f.device->calls,
            (std::vector<std::string>{"acquire", "release_duplication", "refresh_output", "duplicate"}));
  EXPECT_TRUE(f.source->duplicating());
  const AcquireOutcome next = f.acquire();
  EXPECT_EQ(next.status, AcquireStatus::Updated);
  EXPECT_TRUE(next.update.new_image);
}

TEST(DuplicationMode, RecreateOutcomes) {
  // Transient again: GDI mode, 50 ms, and the next probe 750 ms from then.
  {
    Fixture f;
    // Access denied leads to a recreate just as access lost does; the failure cases below use a
    // disconnected session for the same purpose.
    f.device->acquires = {{kAccessDenied, {}}};
    // Set after the fixture has opened, so this answer goes to the recreate.
    f.device->duplicate_results = {kNotCurrentlyAvailable};
    // Moves the recreate far away from the opening. If the probe time were still counted from the
    // opening, the acquire at 10.749 s would already probe; counted from the recreate at 10 s, the
    // probe is due at 10.750 s.
    f.clock.advance(10s);
    EXPECT_EQ(f.acquire().status, AcquireStatus::NoChange);
    EXPECT_EQ(f.clock.sleeps, (std::vector<VirtualClock::Duration>{50ms}));
    EXPECT_FALSE(f.source->duplicating());
    EXPECT_FALSE(f.source->info().duplication);
    f.device->calls.clear();
    f.clock.advance(699ms);  // 749 ms after the recreate, counting its 50 ms sleep
    f.acquire();
    EXPECT_EQ(f.device->calls, (std::vector<std::string>{"gdi_capture"}));
    f.clock.advance(1ms);
    // Nothing is scripted any more, so this probe succeeds.
    EXPECT_EQ(f.acquire().status, AcquireStatus::Reopened);
  }
  struct Case {
    std::int32_t hr;
    CaptureError error;
  };
  // Sorted as at the opening, but under the recreate's own prefix: removed and reset are a lost
  // device, and a code that is not transient is an init error.
  const Case failures[] = {
      {kDeviceRemoved, CaptureError::device_lost("DuplicateOutput recreate: " + hresult_text(kDeviceRemoved))},
      {kDeviceReset, CaptureError::device_lost("DuplicateOutput recreate: " + hresult_text(kDeviceReset))},
      {kNotImpl, CaptureError::init("DuplicateOutput recreate: " + hresult_text(kNotImpl))},
  };
  for (const Case& c : failures) {
    Fixture f;
    f.device->acquires = {{kSessionDisconnected, {}}};
    f.device->duplicate_results = {c.hr};
    EXPECT_EQ(f.acquire_error(), c.error);
  }
  // The factory went stale while recreating.
  Fixture f;
  f.device->acquires = {{kAccessLost, {}}};
  // The first answer lets acquire start; the second meets the check made during the recreate.
  f.device->factory_current = {true, false};
  EXPECT_EQ(f.acquire_error(),
            CaptureError::device_lost("DXGI factory no longer current during duplication recreate"));
}

TEST(DuplicationPointer, PositionShapeAndTheGrowingBuffer) {
  Fixture f;
  // A pointer update without a shape: position only, no image.
  f.device->cached = true;
  // An image is already cached, so a frame without a present time must not cause a copy. The
  // negative x has to come through unchanged.
  f.device->acquires = {{kOk, pointer_frame(-5, 7, true)}};
  f.device->calls.clear();
  AcquireOutcome o = f.acquire();
  EXPECT_EQ(o.status, AcquireStatus::Updated);
  EXPECT_FALSE(o.update.new_image);
  EXPECT_EQ(o.update.pointer, (PointerPosition{true, -5, 7}));
  EXPECT_FALSE(o.update.shape);
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"acquire", "release_frame"}));

  // With a shape: the buffer grows to the announced size; the shape keeps
  // min(required, buffer) bytes.
  f.device->shape_required = 100;
  // 64 bytes are announced and 100 reported as required, so min(100, 64) = 64 bytes are kept.
  f.device->acquires = {{kOk, pointer_frame(1, 2, true, 64)}};
  o = f.acquire();
  ASSERT_TRUE(o.update.shape);
  EXPECT_EQ(o.update.shape->bytes.size(), 64u);
  // The device fills byte i with i, so the last kept byte shows that the contents were handed over
  // unshifted.
  EXPECT_EQ(o.update.shape->bytes[63], 63);
  EXPECT_EQ(o.update.shape->width, 32u);
  EXPECT_EQ(o.update.shape->pitch, 128u);
  EXPECT_EQ(o.update.shape->hotspot_y, 2);
  EXPECT_EQ(o.update.shape->type, PointerShapeType::Color);
  // A smaller announcement reuses the bigger buffer but hands over its size.
  f.device->shape_required = 20;
  // Now 32 are announced and 20 required, so 20 bytes are kept.
  f.device->acquires = {{kOk, pointer_frame(1, 2, true, 32)}};
  o = f.acquire();
  ASSERT_TRUE(o.update.shape);
  EXPECT_EQ(o.update.shape->bytes.size(), 20u);
  // The second read gets a span of 32 bytes, not the 64 the buffer had grown to.
  EXPECT_EQ(f.device->shape_buffer_sizes, (std::vector<std::uint32_t>{64, 32}));

  // Unknown types and failed reads are not reported; the position still is.
  for (auto [type, hr] : {std::pair{3u, kOk}, std::pair{0u, kOk}, std::pair{2u, kInvalidCall}}) {
    f.device->shape.type = type;
    f.device->shape_result = hr;
    f.device->acquires = {{kOk, pointer_frame(9, 9, false, 64)}};
    o = f.acquire();
    EXPECT_FALSE(o.update.shape);
    EXPECT_EQ(o.update.pointer, (PointerPosition{false, 9, 9}));
  }
  // With type 2 above, these complete the accepted types. The enum values equal the device's
  // numbers, which the cast relies on.
  for (auto type : {1u, 4u}) {
    f.device->shape.type = type;
    f.device->shape_result = kOk;
    f.device->acquires = {{kOk, pointer_frame(9, 9, true, 64)}};
    o = f.acquire();
    ASSERT_TRUE(o.update.shape);
    EXPECT_EQ(static_cast<unsigned>(o.update.shape->type), type);
  }
}

// Two things lead to a copy: a present time, or an empty cache. Without the second, a source whose
// first frame carries only a pointer update would have no image to offer.
TEST(DuplicationImage, TakenWhenPresentedOrWhenNoneIsCached) {
  Fixture f;
  // No image cached yet: taken even without a present time.
  f.device->acquires = {{kOk, pointer_frame(0, 0, true)}};
  AcquireOutcome o = f.acquire();
  EXPECT_TRUE(o.update.new_image);
  EXPECT_TRUE(o.update.pointer);
  // Cached, and nothing presented: no image.
  f.device->acquires = {{kOk, FrameInfo{}}};
  f.device->calls.clear();
  o = f.acquire();
  EXPECT_EQ(o.status, AcquireStatus::Updated);
  EXPECT_FALSE(o.update.new_image);
  EXPECT_FALSE(o.update.pointer);
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"acquire", "release_frame"}));
  // Presented, and discard set: still taken in DXGI mode.
  f.device->acquires = {{kOk, image_frame()}};
  // In GDI mode the same flag gives Skipped and makes no copy.
  o = f.acquire(true);
  EXPECT_EQ(o.status, AcquireStatus::Updated);
  EXPECT_TRUE(o.update.new_image);
  // A failed copy still releases the frame, then fails.
  f.device->take_error = CaptureError::init("QI ID3D11Texture2D: x");
  f.device->acquires = {{kOk, image_frame()}};
  f.device->calls.clear();
  // The error must not return ahead of the release, or the frame would stay held.
  EXPECT_EQ(f.acquire_error(), CaptureError::init("QI ID3D11Texture2D: x"));
  EXPECT_EQ(f.device->calls, (std::vector<std::string>{"acquire", "take_image", "release_frame"}));
}

// ---- monitor choice and output matching

DisplayInfo monitor(std::string id, std::int32_t x, std::uint32_t w, bool primary = false, bool own = false) {
  DisplayInfo d;
  d.id = std::move(id);
  d.name = d.id;
  d.x = x;
  d.width = w;
  // The same height as output() gives, which leaves the left edge and the width to decide a match
  // by rectangle.
  d.height = 1080;
  d.is_primary = primary;
  d.is_own_virtual = own;
  return d;
}

// An exact id wins, the own virtual monitor included. An unknown, empty or differently cased id
// gives the primary monitor, and without a primary the first in the list.
TEST(DuplicationOpen, MonitorChoice) {
  const std::vector<DisplayInfo> without = {monitor("a", 0, 1920), monitor("b", 1920, 1920, true)};
  std::vector<DisplayInfo> with = without;
  with.push_back(monitor("own", 3840, 2732, false, true));
  EXPECT_EQ(choose_monitor("own", with, without).id, "own");
  EXPECT_EQ(choose_monitor("a", with, without).id, "a");
  EXPECT_EQ(choose_monitor("A", with, without).id, "b");  // byte for byte
  EXPECT_EQ(choose_monitor("", with, without).id, "b");
  EXPECT_EQ(choose_monitor("gone", with, without).id, "b");
  const std::vector<DisplayInfo> no_primary = {monitor("a", 0, 1920), monitor("c", 1920, 1920)};
  EXPECT_EQ(choose_monitor("gone", no_primary, no_primary).id, "a");
}

OutputFacts output(std::string name, std::int32_t left, std::int32_t width, bool attached = true,
                   bool usable = true) {
  // The fields are edges, not a size: left 1920 and width 1920 give a right edge of 3840.
  return {std::move(name), left, 0, left + width, 1080, attached, usable};
}

TEST(DuplicationOpen, OutputMatching) {
  const std::string own_adapter(kOwnVirtualDisplayName);
  DisplayInfo physical = monitor("p", 1920, 1920);
  physical.gdi_name = "\\\\.\\DISPLAY2";
  // The first two adapters have an output with exactly the physical monitor's rectangle, yet
  // neither may serve it. The third holds a detached output, an attached one with the same name
  // and rectangle, and one whose name matches only when case is ignored.
  const std::vector<AdapterOutputs> adapters = {
      {"Parsec Virtual Display Adapter", {output("\\\\.\\DISPLAY9", 1920, 1920)}},
      {own_adapter, {output("\\\\.\\DISPLAY3", 1920, 1920)}},
      {"GPU", {output("\\\\.\\DISPLAY1", 0, 1920, false), output("\\\\.\\DISPLAY1", 0, 1920),
               output("\\\\.\\display2", 5000, 1920)}},
  };
  // Same name ignoring case, on an eligible adapter.
  EXPECT_EQ(match_output(physical, adapters), (OutputMatch{2, 2}));
  // Same rectangle.
  physical.gdi_name.clear();
  // With the name gone, the range 0 to 1920 points at DISPLAY1; index 0 is detached, so index 1 is
  // expected.
  physical.x = 0;
  EXPECT_EQ(match_output(physical, adapters), (OutputMatch{2, 1}));
  // Neither: the first attached output of an eligible adapter.
  physical.x = 777;
  // Adapter 0 comes first and its output is attached, but it is not eligible, so the search goes
  // on to adapter 2.
  EXPECT_EQ(match_output(physical, adapters), (OutputMatch{2, 1}));
  // Only outputs that cannot be used: no fallback.
  const std::vector<AdapterOutputs> unusable = {{"GPU", {output("\\\\.\\DISPLAY1", 0, 1920, true, false)}},
                                                {own_adapter, {output("\\\\.\\DISPLAY3", 0, 1920)}}};
  // The own adapter's output could be used, but it does not stand in for a physical monitor.
  EXPECT_EQ(match_output(physical, unusable), fail(CaptureError::display_not_found("p")));

  // The own virtual monitor may use the own adapter, and never a fallback.
  DisplayInfo own = monitor("own", 1920, 1920, false, true);
  own.gdi_name = "\\\\.\\DISPLAY3";
  EXPECT_EQ(match_output(own, adapters), (OutputMatch{1, 0}));
  own.gdi_name = "\\\\.\\DISPLAY7";
  // DISPLAY7 rules out a match by name and 9999 one by rectangle, so only a fallback could still
  // find an output.
  own.x = 9999;
  EXPECT_EQ(match_output(own, adapters), fail(CaptureError::display_not_found("own")));
}

TEST(DuplicationOpen, OutputDescriptionTakesOver) {
  DisplayInfo d = monitor("p", 0, 1920);
  d.gdi_name = "\\\\.\\DISPLAY1";
  d.adapter_name = "old";
  // The width comes from the edges: 0 - (-2560) = 2560.
  DisplayInfo after = apply_output_desc(d, output("\\\\.\\DISPLAY4", -2560, 2560), "GPU");
  EXPECT_EQ(after.gdi_name, "\\\\.\\DISPLAY4");
  EXPECT_EQ(after.adapter_name, "GPU");
  EXPECT_EQ(after.x, -2560);
  EXPECT_EQ(after.width, 2560u);
  // Empty name, empty description and an empty rectangle change nothing.
  after = apply_output_desc(d, OutputFacts{"", 5, 5, 5, 9}, "");
  EXPECT_EQ(after, d);
  // Extents saturate.
  after = apply_output_desc(d, OutputFacts{"", INT32_MIN, 0, INT32_MAX, 10}, "");
  EXPECT_EQ(after.width, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace slatewing::capture::dup
