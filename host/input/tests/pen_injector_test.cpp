/*
 * Sends pencil samples through a PenInjector and compares the device, frame and mouse calls that
 * reach a recording backend. A Sample is turned into a protocol event and given to
 * handle_sample(), which maps its position, shapes its pressure and sends a pen frame or, for the
 * mouse tool, mouse input. Contact, device, hover guard and owed button releases carry over from
 * sample to sample, so the order of samples matters and the table tests mostly build a fresh pair
 * per case. The mapping and the curve are set before the samples that depend on them.
 */
#include "host/input/pen_injector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "base/log.hpp"
#include "host/input/tests/recording_backends.hpp"

using namespace slatewing;
using namespace slatewing::host;
using host::testing::RecordingPenBackend;
using Lines = std::vector<std::string>;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// An altitude of a quarter turn is a pencil standing straight up, which gives a tilt of 0,0.
constexpr float kUpright = std::numbers::pi_v<float> / 2;
// Sample times are in nanoseconds; this is one millisecond.
constexpr std::uint64_t kMs = 1'000'000;

// The defaults describe an upright pen moving at the centre with half pressure, so a case names
// just the fields that matter to it. On the fixture's monitor that is pixel 960,540 and a pressure
// of 512.
struct Sample {
  // As the cases use them: 0 begins a contact, 1 moves, 2 ends, 3 and 4 hover, 5 leaves and 6
  // cancels.
  int type = 1;
  float x = 0.5f, y = 0.5f;
  // 0 is the pen, 1 the eraser and 3 the mouse.
  int tool = 0;
  std::uint64_t t = 0;
  float pressure = 0.5f;
  float altitude = kUpright, azimuth = 0, roll = 0;
};

// The casts let a test send values with no meaning to the injector, such as event types 7 and 255.
protocol::PencilEvent event(const Sample& s) {
  protocol::PencilEvent e;
  e.event_type = static_cast<protocol::PencilEventType>(s.type);
  e.tool_type = static_cast<protocol::PencilToolType>(s.tool);
  e.timestamp_ns = s.t;
  e.x = s.x;
  e.y = s.y;
  e.pressure = s.pressure;
  e.altitude = s.altitude;
  e.azimuth = s.azimuth;
  e.roll = s.roll;
  return e;
}

// Built from no points, the curve returns its input, so expected pressures are plain products:
// 0.25 × 1024 = 256.
protocol::PressureCurve straight_curve() { return protocol::build_pressure_curve({}); }

// One injector on a 1920 x 1080 monitor at (0, 0) that is the whole virtual
// desktop, with a straight pressure curve and smoothing off.
struct PenTest : ::testing::Test {
  // Declared before the injector, so it is still alive when the injector's destructor lifts a
  // contact and destroys the device.
  RecordingPenBackend backend;
  PenInjector pen{backend, {0, 0, 1920, 1080}};

  // update_mapping() also reads the virtual desktop, which the constructor alone does not do. The
  // straight curve replaces the default preset, which would give other pressures than the round
  // ones expected here.
  PenTest() {
    pen.update_mapping({0, 0, 1920, 1080}, protocol::kFullViewport);
    pen.set_pressure_curve(straight_curve());
  }

  Lines run(std::initializer_list<Sample> samples) {
    for (const auto& s : samples) pen.handle_sample(event(s));
    return backend.take();
  }
};

}  // namespace

// Ends, cancels and lifts forced by another sample put the Up at the contact's last point, not at
// the new sample's. A begin, or a hover during a contact, must send that Up first, so that a
// stroke is closed before the next frame. The eraser flag is fixed when the contact begins: a
// change of tool during the stroke does not reach its frames.
TEST_F(PenTest, SampleSequencesBecomeBackendCalls) {
  struct Case {
    const char* name;
    // In the guard case the stroke runs from x 0 to 960 and lifts at 20 ms. A hover at x 96 comes
    // 80 ms later and is dropped; the same hover 380 ms after the lift goes through.
    std::vector<Sample> samples;
    // The number after # is the device a frame went to, so "#2" proves that a new device was made
    // after the mouse contact destroyed the first.
    Lines calls;
  } cases[] = {
      {"a move without contact hovers, without the guard",
       {{.type = 1}},
       {"create #1", "#1 Hover 960,540 p=0 r=0 t=0,0"}},
      {"a mouse tool's move without contact does nothing", {{.type = 1, .tool = 3}}, {}},
      {"down, drag and up; the up stays where the drag was",
       {{.type = 0, .x = 0.25f, .y = 0.25f}, {.type = 1}, {.type = 2, .x = 0.75f, .y = 0.75f}},
       {"create #1", "#1 Down 480,270 p=512 r=0 t=0,0", "#1 Drag 960,540 p=512 r=0 t=0,0",
        "#1 Up 960,540 p=0 r=0 t=0,0"}},
      {"cancel (6) ends a contact like an end",
       {{.type = 0}, {.type = 6}},
       {"create #1", "#1 Down 960,540 p=512 r=0 t=0,0", "#1 Up 960,540 p=0 r=0 t=0,0"}},
      {"a begin while a contact is open lifts the old one first",
       {{.type = 0, .x = 0.25f, .y = 0.25f}, {.type = 0}},
       {"create #1", "#1 Down 480,270 p=512 r=0 t=0,0", "#1 Up 480,270 p=0 r=0 t=0,0",
        "#1 Down 960,540 p=512 r=0 t=0,0"}},
      {"a hover lifts an open contact",
       {{.type = 0, .x = 0.25f, .y = 0.25f}, {.type = 3}},
       {"create #1", "#1 Down 480,270 p=512 r=0 t=0,0", "#1 Up 480,270 p=0 r=0 t=0,0",
        "#1 Hover 960,540 p=0 r=0 t=0,0"}},
      {"an end without contact injects nothing", {{.type = 2}, {.type = 6}}, {}},
      {"leave goes where the pencil was last seen, without tilt or rotation",
       {{.type = 3}, {.type = 5, .x = 0.9f, .y = 0.9f, .altitude = 0, .roll = 1}},
       {"create #1", "#1 Hover 960,540 p=0 r=0 t=0,0", "#1 Leave 960,540 p=0 r=0 t=0,0"}},
      {"leave with nothing seen goes to the sample",
       {{.type = 5, .x = 0.25f, .y = 0.25f}},
       {"create #1", "#1 Leave 480,270 p=0 r=0 t=0,0"}},
      {"the eraser flag is the tool at contact begin, kept to the up",
       {{.type = 0, .tool = 1}, {.type = 1, .tool = 0}, {.type = 2}, {.type = 4, .tool = 1}},
       {"create #1", "#1 Down 960,540 p=512 r=0 t=0,0 eraser", "#1 Drag 960,540 p=512 r=0 t=0,0 eraser",
        "#1 Up 960,540 p=0 r=0 t=0,0 eraser", "#1 Hover 960,540 p=0 r=0 t=0,0 eraser"}},
      {"a hover straight back to the stroke's start soon after the lift is dropped; later it is not",
       {{.type = 0, .x = 0, .t = 0},
        {.type = 1, .t = 10 * kMs},
        {.type = 2, .t = 20 * kMs},
        {.type = 3, .x = 0.05f, .t = 100 * kMs},
        {.type = 3, .x = 0.05f, .t = 400 * kMs}},
       {"create #1", "#1 Down 0,540 p=512 r=0 t=0,0", "#1 Drag 960,540 p=512 r=0 t=0,0",
        "#1 Up 960,540 p=0 r=0 t=0,0", "#1 Hover 96,540 p=0 r=0 t=0,0"}},
      {"an end without contact still stores the lift time",
       {{.type = 0, .x = 0, .t = 0},
        {.type = 1, .t = 1 * kMs},
        {.type = 4, .t = 2 * kMs},
        {.type = 2, .t = 3 * kMs},
        {.type = 3, .x = 0.05f, .t = 50 * kMs}},
       {"create #1", "#1 Down 0,540 p=512 r=0 t=0,0", "#1 Drag 960,540 p=512 r=0 t=0,0",
        "#1 Up 960,540 p=0 r=0 t=0,0", "#1 Hover 960,540 p=0 r=0 t=0,0"}},
      {"a mouse contact moves the cursor and holds the left button",
       {{.type = 0, .tool = 3}, {.type = 1, .x = 0.25f, .y = 0.25f, .tool = 3}, {.type = 2, .tool = 3}},
       {"move 32785,32798", "left down", "move 16401,16414", "move 16401,16414", "left up"}},
      {"a mouse contact destroys the pen device; the next pen contact makes a new one",
       {{.type = 3}, {.type = 0, .tool = 3}, {.type = 0}},
       {"create #1", "#1 Hover 960,540 p=0 r=0 t=0,0", "destroy #1", "move 32785,32798", "left down",
        "move 32785,32798", "left up", "create #2", "#2 Down 960,540 p=512 r=0 t=0,0"}},
      {"event types beyond 6 do nothing", {{.type = 7}, {.type = 255}}, {}},
  };
  for (const auto& c : cases) {
    RecordingPenBackend b;
    PenInjector p(b, {0, 0, 1920, 1080});
    p.update_mapping({0, 0, 1920, 1080}, protocol::kFullViewport);
    p.set_pressure_curve(straight_curve());
    for (const auto& s : c.samples) p.handle_sample(event(s));
    // Compared while the injector is alive, because its destructor would add an Up for an open
    // contact and the destroy of its device.
    EXPECT_EQ(b.calls, c.calls) << c.name;
  }
}

// If the contact were opened despite the failure, the end would send a left up for a button that
// was never pressed.
TEST_F(PenTest, FailedLeftDownOpensNoContact) {
  // The error stays in force for this action until the entry is removed; other mouse actions still
  // succeed.
  backend.mouse_errors[MouseInput::Action::LeftDown] = {5};
  EXPECT_EQ(run({{.type = 0, .tool = 3}}), (Lines{"move 32785,32798", "left down failed"}));
  backend.mouse_errors.clear();
  EXPECT_EQ(run({{.type = 1, .tool = 3}, {.type = 2, .tool = 3}}), Lines{});
}

TEST_F(PenTest, RefusedLeftUpIsOwedAndPaidFirstByAnySample) {
  run({{.type = 0, .x = 0.25f, .y = 0.25f, .tool = 3}});
  backend.mouse_errors[MouseInput::Action::LeftUp] = {5};
  // The end sample is at the centre, but the button is let go at the contact's last point: 480,270
  // is 16401,16414 in absolute units.
  EXPECT_EQ(run({{.type = 2, .tool = 3}}), (Lines{"move 16401,16414", "left up failed"}));
  // Still refused: every sample tries again before its own work.
  EXPECT_EQ(run({{.type = 7}}), (Lines{"move 16401,16414", "left up failed"}));
  backend.mouse_errors.clear();
  // The debt is paid before the pen device is created, and once: the second hover sends nothing
  // but its own frame.
  EXPECT_EQ(run({{.type = 3}, {.type = 3}}),
            (Lines{"move 16401,16414", "left up", "create #1", "#1 Hover 960,540 p=0 r=0 t=0,0",
                   "#1 Hover 960,540 p=0 r=0 t=0,0"}));
}

// A left-down that goes through makes the old debt wrong: paying it later would let go of the
// button in the middle of the new drag.
TEST_F(PenTest, ANewMouseContactForgivesTheOwedLeftUp) {
  run({{.type = 0, .tool = 3}});
  backend.mouse_errors[MouseInput::Action::LeftUp] = {5};
  run({{.type = 2, .tool = 3}});
  backend.mouse_errors.erase(MouseInput::Action::LeftUp);
  backend.mouse_errors[MouseInput::Action::LeftUp] = {5};
  // The begin pays first (refused again), then its left-down goes through and drops the debt.
  EXPECT_EQ(run({{.type = 0, .tool = 3}}),
            (Lines{"move 32785,32798", "left up failed", "move 32785,32798", "left down"}));
  backend.mouse_errors.clear();
  // Type 7 has no work of its own, so an empty list means that nothing was owed.
  EXPECT_EQ(run({{.type = 7}}), Lines{});
}

TEST_F(PenTest, DeviceLifetime) {
  // A failed create drops the frame; the next frame tries again.
  backend.create_error = Win32Error{127};
  // No frame follows a failed create, and the failure is not remembered: two hovers make two
  // attempts.
  EXPECT_EQ(run({{.type = 3}, {.type = 3}}), (Lines{"create failed", "create failed"}));
  backend.create_error.reset();
  run({{.type = 3}});

  // A refused frame is dropped; codes 5 and 87, and any refused Up or Leave,
  // cost the device, so the next frame (here a hover) makes a new one.
  struct Case {
    PenPhase phase;
    // The first sample brings the injector into the state from which the second one sends the
    // frame to be refused.
    Sample prepare, failing;
    std::uint32_t code;
    bool destroyed;
  } cases[] = {
      {PenPhase::Drag, {.type = 0}, {.type = 1}, 87, true},
      {PenPhase::Drag, {.type = 0}, {.type = 1}, 5, true},
      {PenPhase::Drag, {.type = 0}, {.type = 1}, 1168, false},
      {PenPhase::Drag, {.type = 0}, {.type = 1}, 0, false},  // last error 0 counts as success
      {PenPhase::Hover, {.type = 3}, {.type = 3}, 1168, false},
      {PenPhase::Down, {.type = 3}, {.type = 0}, 87, true},
      {PenPhase::Up, {.type = 0}, {.type = 2}, 1168, true},
      {PenPhase::Leave, {.type = 3}, {.type = 5}, 1168, true},
  };
  for (const auto& c : cases) {
    RecordingPenBackend b;
    PenInjector p(b, {0, 0, 1920, 1080});
    p.handle_sample(event(c.prepare));
    // Queued after the first sample, so the code hits the next frame injected and not the one that
    // prepared it.
    b.inject_errors.push_back({c.code});
    p.handle_sample(event(c.failing));
    // Refused frames are recorded as well, so this proves that the error struck the intended
    // phase.
    ASSERT_EQ(b.frames.back().phase, c.phase);
    // Drops the destroy call along with the rest, so that the list below starts with what the next
    // hover does first.
    b.take();
    p.handle_sample(event({.type = 3}));
    const Lines next = b.take();
    ASSERT_FALSE(next.empty());
    // A lost device shows as "create #2" at the front. If the device was kept, the hover goes on
    // with #1, for a refused Drag by first lifting the contact that is still open.
    EXPECT_EQ(next.front().substr(0, 9) == "create #2", c.destroyed) << pen_phase_name(c.phase) << " " << c.code;
  }
}

TEST_F(PenTest, ReleaseContact) {
  // A pen contact is lifted where it was, without tilt or rotation, keeping the eraser.
  run({{.type = 0, .x = 0.25f, .y = 0.25f, .tool = 1, .altitude = 0, .roll = 1}});
  // The begin had altitude 0, which is a tilt of 90, and a roll of one radian; the Up reports 0
  // for both but keeps position and eraser.
  pen.release_contact();
  EXPECT_EQ(backend.take(), (Lines{"#1 Up 480,270 p=0 r=0 t=0,0 eraser"}));
  pen.release_contact();
  EXPECT_EQ(backend.take(), Lines{});

  // A mouse contact lets go of the button; a refusal is owed and paid by the next release.
  run({{.type = 0, .tool = 3}});
  backend.mouse_errors[MouseInput::Action::LeftUp] = {5};
  pen.release_contact();
  EXPECT_EQ(backend.take(), (Lines{"move 32785,32798", "left up failed"}));
  backend.mouse_errors.clear();
  // There is no mouse contact any more at this point; the release sends the left up because it is
  // owed, and the one after it finds nothing.
  pen.release_contact();
  EXPECT_EQ(backend.take(), (Lines{"move 32785,32798", "left up"}));
  pen.release_contact();
  EXPECT_EQ(backend.take(), Lines{});
}

TEST_F(PenTest, DestructionLiftsTheContactAndDestroysTheDevice) {
  {
    RecordingPenBackend b;
    {
      // The braces end the injector while its backend lives on, so the calls of the destructor can
      // be read. The order matters: the Up needs the device that is destroyed next.
      PenInjector p(b, {0, 0, 1920, 1080});
      p.set_pressure_curve(straight_curve());
      p.handle_sample(event({.type = 0}));
    }
    EXPECT_EQ(b.calls, (Lines{"create #1", "#1 Down 960,540 p=512 r=0 t=0,0", "#1 Up 960,540 p=0 r=0 t=0,0",
                              "destroy #1"}));
  }
  pen.handle_sample(event({.type = 3}));
  pen.destroy_device();
  // The second call finds no device and does nothing, hence the single destroy below.
  pen.destroy_device();
  EXPECT_EQ(backend.take(), (Lines{"create #1", "#1 Hover 960,540 p=0 r=0 t=0,0", "destroy #1"}));
}

TEST_F(PenTest, PressureThroughTheCurve) {
  struct Case {
    float in;
    // The report holds the cleaned input. Finite values are cut to the range 0 to 1, but infinity
    // becomes 0 and not 1: an unreadable pressure must not press at full force.
    float reported;
    std::uint32_t injected;
  } cases[] = {{1.0f, 1.0f, 1024}, {0.5f, 0.5f, 512}, {0.25f, 0.25f, 256}, {kNaN, 0, 0},
               {-0.5f, 0, 0},      {1.5f, 1.0f, 1024}, {kInf, 0, 0}};
  for (const auto& c : cases) {
    RecordingPenBackend b;
    PenInjector p(b, {0, 0, 1920, 1080});
    p.set_pressure_curve(straight_curve());
    const PenSampleReport r = p.handle_sample(event({.type = 0, .pressure = c.in}));
    EXPECT_EQ(r.pressure, c.reported) << c.in;
    EXPECT_EQ(r.mapped_pressure, c.reported) << c.in;
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(b.frames[0].pressure, c.injected) << c.in;
  }

  // The default is the standard preset; a new curve applies from the next sample.
  const auto standard = protocol::build_pressure_curve(protocol::pressure_preset_points(2));
  const auto firm = protocol::build_pressure_curve(protocol::pressure_preset_points(3));
  RecordingPenBackend b;
  PenInjector p(b, {0, 0, 1920, 1080});
  auto r = p.handle_sample(event({.type = 0, .pressure = 0.5f}));
  EXPECT_FLOAT_EQ(r.mapped_pressure, static_cast<float>(protocol::evaluate_pressure_curve(standard, 0.5)));
  EXPECT_EQ(b.frames.back().pressure, static_cast<std::uint32_t>(std::roundf(r.mapped_pressure * 1024)));
  p.set_pressure_curve(firm);
  // A move within the same contact: the new curve takes effect in the middle of a stroke.
  r = p.handle_sample(event({.type = 1, .pressure = 0.5f}));
  EXPECT_FLOAT_EQ(r.mapped_pressure, static_cast<float>(protocol::evaluate_pressure_curve(firm, 0.5)));
  EXPECT_LT(r.mapped_pressure, 0.5f);
}

// The expected values follow 90 × cos(altitude) × cos(azimuth) for x and the same with the sine of
// the azimuth for y, rounded. Altitude π/4 with azimuth 0 gives 63.6, so 64; π/3 with π/4 gives
// 31.8, so 32. A non-finite angle gives no tilt on either axis.
TEST_F(PenTest, TiltFromAltitudeAndAzimuth) {
  constexpr float pi = std::numbers::pi_v<float>;
  struct Case {
    float altitude, azimuth;
    std::int32_t x, y;
  } cases[] = {
      {pi / 2, 0, 0, 0},    {0, 0, 90, 0},         {0, pi / 2, 0, 90},  {0, pi, -90, 0},
      {0, -pi / 2, 0, -90}, {pi / 3, pi / 4, 32, 32}, {pi / 4, 0, 64, 0}, {-pi, 0, 0, 0},
      {kNaN, 0, 0, 0},      {0, kInf, 0, 0},
  };
  for (const auto& c : cases) {
    // A hover carries tilt without needing a contact, so the samples do not depend on one another.
    pen.handle_sample(event({.type = 4, .altitude = c.altitude, .azimuth = c.azimuth}));
    ASSERT_FALSE(backend.frames.empty());
    EXPECT_EQ(backend.frames.back().tilt_x, c.x) << c.altitude << " " << c.azimuth;
    EXPECT_EQ(backend.frames.back().tilt_y, c.y) << c.altitude << " " << c.azimuth;
  }
}

// The report keeps the fraction within one turn; the frame gets whole degrees. Rounding has to
// wrap once more: 359.6 rounds to 360, which is sent as 0. 730.4 less two turns is 10.4, sent as
// 10.
TEST_F(PenTest, RotationFromRoll) {
  auto radians = [](double degrees) { return static_cast<float>(degrees * std::numbers::pi / 180); };
  struct Case {
    float roll;
    double degrees;
    std::uint32_t injected;
  } cases[] = {
      {0, 0, 0},
      {-std::numbers::pi_v<float> / 2, 270, 270},
      {radians(359.6), 359.6, 0},
      {radians(730.4), 10.4, 10},
      {radians(370.6), 10.6, 11},
      {radians(-0.4), 359.6, 0},
      {radians(90), 90, 90},
      {kNaN, 0, 0},
      {kInf, 0, 0},
  };
  for (const auto& c : cases) {
    const PenSampleReport r = pen.handle_sample(event({.type = 4, .roll = c.roll}));
    // A tolerance is needed because the roll passes through a float in radians, which cannot hold
    // these degrees exactly.
    EXPECT_NEAR(r.roll_degrees, c.degrees, 1e-4) << c.roll;
    EXPECT_EQ(backend.frames.back().rotation, c.injected) << c.roll;
  }
}

TEST(PenMapping, PixelsOnMonitorsViewportsAndVirtualDesktops) {
  struct Case {
    const char* name;
    // Left, top, right, bottom, with right and bottom just outside: {-1920, -200, 0, 880} ends at
    // pixel -1,879.
    MonitorArea monitor;
    protocol::Viewport viewport;
    // Left, top, width, height, unlike the monitor: the same corner with 3840 × 1280 reaches from
    // x -1920 to 1919.
    VirtualScreen screen;
    float u, v;
    // The point is taken through the viewport first, then scaled to the monitor and cut to its
    // last pixel. In the zoomed case u = 1 gives 0.25 + 0.5 = 0.75, and 0.75 × 1920 = 1440. On the
    // left monitor v = 0.25 gives 0.25 × 1080 - 200 = 70.
    PixelPoint pixel;
  } cases[] = {
      {"origin", {0, 0, 1920, 1080}, protocol::kFullViewport, {0, 0, 1920, 1080}, 0, 0, {0, 0}},
      {"far corner", {0, 0, 1920, 1080}, protocol::kFullViewport, {0, 0, 1920, 1080}, 1, 1, {1919, 1079}},
      {"centre", {0, 0, 1920, 1080}, protocol::kFullViewport, {0, 0, 1920, 1080}, 0.5f, 0.5f, {960, 540}},
      {"non-finite lands on the top-left edge", {0, 0, 1920, 1080}, protocol::kFullViewport,
       {0, 0, 1920, 1080}, kNaN, kInf, {0, 0}},
      {"outside the unit square is clamped", {0, 0, 1920, 1080}, protocol::kFullViewport,
       {0, 0, 1920, 1080}, -3, 7, {0, 1079}},
      {"zoomed viewport, origin", {0, 0, 1920, 1080}, {0.25, 0.25, 0.5, 0.5}, {0, 0, 1920, 1080}, 0, 0,
       {480, 270}},
      {"zoomed viewport, far corner", {0, 0, 1920, 1080}, {0.25, 0.25, 0.5, 0.5}, {0, 0, 1920, 1080}, 1, 1,
       {1440, 810}},
      {"zoomed viewport, centre", {0, 0, 1920, 1080}, {0.25, 0.25, 0.5, 0.5}, {0, 0, 1920, 1080}, 0.5f,
       0.5f, {960, 540}},
      {"left monitor of two, negative origin", {-1920, -200, 0, 880}, protocol::kFullViewport,
       {-1920, -200, 3840, 1280}, 0, 0, {-1920, -200}},
      {"left monitor, far corner", {-1920, -200, 0, 880}, protocol::kFullViewport, {-1920, -200, 3840, 1280},
       1, 1, {-1, 879}},
      {"left monitor, inside", {-1920, -200, 0, 880}, protocol::kFullViewport, {-1920, -200, 3840, 1280},
       0.5f, 0.25f, {-960, 70}},
      {"right monitor of two", {0, 0, 2560, 1440}, protocol::kFullViewport, {-1920, -200, 4480, 1640}, 1, 1,
       {2559, 1439}},
      {"a monitor reaching past the virtual desktop is clamped to it", {0, 0, 2560, 1440},
       protocol::kFullViewport, {0, 0, 1920, 1080}, 1, 1, {1919, 1079}},
      {"a virtual desktop without size clamps nothing", {0, 0, 2560, 1440}, protocol::kFullViewport,
       {0, 0, 0, 1080}, 1, 1, {2559, 1439}},
      {"one pixel wide", {100, 0, 100, 1080}, protocol::kFullViewport, {0, 0, 1920, 1080}, 0.9f, 0.5f,
       {100, 540}},
      {"an unnormalised viewport is normalised first", {0, 0, 1920, 1080}, {0.8, 0, 0.5, 1},
       {0, 0, 1920, 1080}, 0, 0, {960, 0}},
  };
  for (const auto& c : cases) {
    RecordingPenBackend b;
    // Set before update_mapping(), which is where the injector reads the size of the virtual
    // desktop.
    b.screen = c.screen;
    PenInjector p(b, {0, 0, 1920, 1080});
    p.update_mapping(c.monitor, c.viewport);
    p.handle_sample(event({.type = 4, .x = c.u, .y = c.v}));
    ASSERT_EQ(b.frames.size(), 1u) << c.name;
    EXPECT_EQ(b.frames[0].position, c.pixel) << c.name;
  }
}

TEST(PenMapping, RejectedMappingsKeepThePreviousOne) {
  RecordingPenBackend b;
  // Before the first update_mapping no virtual-desktop clamp applies.
  PenInjector p(b, {0, 0, 2560, 1440});
  // The recording backend's desktop is 1920 × 1080 by default, so a clamp would have given
  // 1919,1079.
  p.handle_sample(event({.type = 4, .x = 1, .y = 1}));
  EXPECT_EQ(b.frames.back().position, (PixelPoint{2559, 1439}));

  p.set_viewport({0.5, 0.5, 0.5, 0.5});
  const protocol::Viewport kept = p.viewport();
  p.set_viewport({0, 0, 0, 1});  // width 0
  EXPECT_EQ(p.viewport(), kept);
  p.set_viewport({kNaN, 0, 0.5, 0.5});  // normalised to a usable one
  EXPECT_EQ(p.viewport(), (protocol::Viewport{0, 0, 0.5, 0.5}));

  // A rejected monitor keeps the old mapping but still reads the virtual desktop.
  b.screen = {0, 0, 1000, 1000};
  // The viewport passed here has no size, so the new monitor is refused together with it.
  p.update_mapping({0, 0, 1920, 1080}, {0, 0, 0, 0});
  p.handle_sample(event({.type = 4, .x = 1, .y = 1}));
  // The kept mapping is half of 2560 × 1440, so the corner is 1280,720. The new desktop cuts x to
  // 999, and a y of 720 rather than 540 shows that the 1080-line monitor was not taken over.
  EXPECT_EQ(b.frames.back().position, (PixelPoint{999, 720}));

  // A display rejected at creation falls back to 1920 x 1080 at (0, 0).
  RecordingPenBackend fb;
  // Right and bottom lie before left and top, so this area cannot be used.
  PenInjector fallback(fb, {5, 5, 0, 0});
  fallback.handle_sample(event({.type = 4, .x = 1, .y = 1}));
  EXPECT_EQ(fb.frames.back().position, (PixelPoint{1919, 1079}));
}

// Absolute moves aim at the middle of a pixel: (px - left + 0.5) × 65536 / width, cut to a whole
// number. Pixel 0 of 1920 gives 17 and pixel 1919 gives 65518. The left edge of the desktop is
// subtracted first, so x -1 on a desktop starting at -1920 is pixel 1919 of 3840 and gives 32759.
TEST(PenMouse, AbsoluteMovesAcrossTheVirtualDesktop) {
  struct Case {
    const char* name;
    MonitorArea monitor;
    VirtualScreen screen;
    float u, v;
    // "move" is an absolute mouse input and "cursor" a SetCursorPos call, which takes plain pixels
    // and so needs no division by the desktop's size.
    std::string move;
  } cases[] = {
      {"top left", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0, "move 17,30"},
      {"bottom right", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, 1, "move 65518,65505"},
      {"negative origin", {-1920, -200, 0, 880}, {-1920, -200, 3840, 1280}, 0, 0, "move 8,25"},
      {"negative origin, far corner", {-1920, -200, 0, 880}, {-1920, -200, 3840, 1280}, 1, 1,
       "move 32759,55270"},
      // (px - vx) × 65536 passes 2^31 here: it needs 64 bits.
      {"40000 px wide", {0, 0, 40000, 1080}, {0, 0, 40000, 1080}, 1, 0, "move 65535,30"},
      {"40000 px wide, middle", {0, 0, 40000, 1080}, {0, 0, 40000, 1080}, 0.5f, 0, "move 32768,30"},
      {"a virtual desktop without size: SetCursorPos", {0, 0, 1920, 1080}, {0, 0, 0, 1080}, 0.5f, 0.5f,
       "cursor 960,540"},
      {"one pixel wide: SetCursorPos, on it", {0, 0, 1920, 1080}, {0, 0, 1, 1080}, 0.5f, 0.5f,
       "cursor 0,540"},
  };
  for (const auto& c : cases) {
    RecordingPenBackend b;
    b.screen = c.screen;
    PenInjector p(b, {0, 0, 1920, 1080});
    p.update_mapping(c.monitor, protocol::kFullViewport);
    p.handle_sample(event({.type = 0, .x = c.u, .y = c.v, .tool = 3}));
    EXPECT_EQ(b.calls, (Lines{c.move, "left down"})) << c.name;
  }

  // A refused move falls back to SetCursorPos.
  RecordingPenBackend b;
  // Just the move is refused: the left down still goes out, after the fallback has put the cursor
  // in place.
  b.mouse_errors[MouseInput::Action::AbsoluteMove] = {5};
  PenInjector p(b, {0, 0, 1920, 1080});
  p.update_mapping({0, 0, 1920, 1080}, protocol::kFullViewport);
  p.handle_sample(event({.type = 0, .tool = 3}));
  EXPECT_EQ(b.calls, (Lines{"move 32785,32798 failed", "cursor 960,540", "left down"}));
}

TEST(PenSmoothing, TheStrokeIsSmoothedAndTheGuardSeesTheSmoothedPoint) {
  RecordingPenBackend b;
  PenInjector p(b, {0, 0, 1920, 1080});
  p.update_mapping({0, 0, 1920, 1080}, protocol::kFullViewport);
  p.set_smoothing(1);
  p.handle_sample(event({.type = 0, .x = 0, .t = 0}));
  p.handle_sample(event({.type = 1, .x = 0.5f, .t = 8 * kMs}));
  ASSERT_EQ(b.frames.size(), 2u);
  EXPECT_EQ(b.frames[0].position, (PixelPoint{0, 540}));  // the first point passes unchanged
  const PixelPoint dragged = b.frames[1].position;
  // Strictly between the start and the raw point at 960: smoothed, but not stuck at the start. The
  // exact value is left open.
  EXPECT_GT(dragged.x, 0);
  EXPECT_LT(dragged.x, 960);

  // The hover guard's last position is the smoothed drag point, so a leave
  // (after the lift it forces) lands there and not on the raw sample.
  p.handle_sample(event({.type = 5, .x = 0.9f}));
  // Two frames follow the drag, the forced Up and the Leave; the last one is compared. Both
  // samples have y 0.5, so y stays 540.
  EXPECT_EQ(b.calls.back(), fmt::format("#1 Leave {},540 p=0 r=0 t=0,0", dragged.x));

  // A new contact starts from its own first point again.
  p.handle_sample(event({.type = 0, .x = 0.75f, .t = 100 * kMs}));
  // 0.75 × 1920 is 1440 exactly, so no part of the earlier stroke is mixed in.
  EXPECT_EQ(b.frames.back().position, (PixelPoint{1440, 540}));
}

TEST(PenLogging, FailuresAreLoggedAtMostOncePerSecond) {
  // The injector reads this clock through the lambda, which refers to the variable, so adding to
  // it moves the injector's time without a wait.
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<log::Record> lines;
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });

  RecordingPenBackend b;
  b.create_error = Win32Error{127};
  PenInjector p(b, {0, 0, 1920, 1080}, [&] { return now; });
  for (int i = 0; i < 240; ++i) p.handle_sample(event({.type = 3}));
  now += std::chrono::milliseconds(999);
  // 999 ms after the first failure is still within the second, so this one is tried but not
  // logged.
  p.handle_sample(event({.type = 3}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_EQ(lines[0].target, "slatewing_orlen::pen_injector::win32_backend");
  EXPECT_EQ(lines[0].message, "[pen] CreateSyntheticPointerDevice failed: WIN32_ERROR(127)");
  now += std::chrono::milliseconds(1);
  // Exactly 1000 ms after the logged failure, which is enough for a second line.
  p.handle_sample(event({.type = 3}));
  EXPECT_EQ(lines.size(), 2u);
  // 240 + 1 + 1 failed creates: the limit holds back log lines, not attempts.
  EXPECT_EQ(b.calls.size(), 242u);  // every frame still tried

  // A device refusing every frame, destroyed and made again each time.
  lines.clear();
  b.create_error.reset();
  // One refusal for each of the next hundred frames; code 87 costs the device, so each hover
  // creates another.
  for (int i = 0; i < 100; ++i) b.inject_errors.push_back({87});
  for (int i = 0; i < 100; ++i) p.handle_sample(event({.type = 3}));
  // The clock has not moved since the last create failure was logged, so this line shows that
  // refused frames have a limit of their own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].message, "[pen] InjectSyntheticPointerInput failed (phase=Hover): WIN32_ERROR(87)");

  // An owed left-up retried by every sample.
  lines.clear();
  now += std::chrono::seconds(5);
  p.handle_sample(event({.type = 0, .tool = 3}));
  b.mouse_errors[MouseInput::Action::LeftUp] = {5};
  // The first end is refused and leaves a debt; the other 49 samples retry it at the same clock
  // time, which makes fifty refusals and one line.
  for (int i = 0; i < 50; ++i) p.handle_sample(event({.type = 2, .tool = 3}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[pen] SendInput(MOUSEEVENTF_LEFTUP) failed: WIN32_ERROR(5)");
}
