/*
 * Adapts the dual channel, the capture pipeline and the display functions to the interfaces a
 * session runs over. The adapters add no state of their own beyond what they wrap, so arguments,
 * results and errors pass through nearly unchanged. A pipeline is reached in two steps: the
 * factory holds the backend, and its create call builds a pipeline over it and returns it wrapped.
 * The display port likewise hands out a new driver client on request.
 */
#include "host/session/session_ports.hpp"

#include <utility>

#include "base/runtime.hpp"

namespace slatewing::host {
namespace {

// Shares ownership of the channel client, so the client lives at least as long as this link. The
// coroutines reach it through this object, so the link itself must stay alive until a started call
// has finished.
class DualChannelLink final : public SessionLink {
 public:
  explicit DualChannelLink(std::shared_ptr<transport::DualChannelClient> c) : c_(std::move(c)) {}

  async::Task<transport::TransportResult<void>> send_control(protocol::ControlMessage message) override {
    co_return co_await c_->send_control(std::move(message));
  }
  async::Task<std::optional<protocol::ControlMessage>> recv() override { co_return co_await c_->recv(); }
  // The wrapped call is synchronous; it is a coroutine only to fit the interface, and nothing is
  // awaited.
  async::Task<std::optional<protocol::ControlMessage>> try_recv() override { co_return c_->try_recv(); }
  async::Task<void> closed() override { co_await c_->closed(); }
  bool is_closed() const override { return c_->is_closed(); }
  bool send_video(protocol::VideoAccessUnit frame) override { return c_->send_video(std::move(frame)); }
  std::uint64_t queued_video_frames() const override { return c_->video_queue_len(); }
  std::uint64_t dropped_video_frames() const override { return c_->video_frames_dropped(); }
  void shutdown() override { c_->shutdown(); }

 private:
  std::shared_ptr<transport::DualChannelClient> c_;
};

// Sole owner of one pipeline: destroying the wrapper destroys it too.
class PipelineCapture final : public LiveCapture {
 public:
  explicit PipelineCapture(std::unique_ptr<capture::CapturePipeline> p) : p_(std::move(p)) {}
  Result<capture::CaptureStep, capture::CaptureError> capture_frame(std::uint32_t timeout_ms,
                                                                    std::uint64_t queued) override {
    return p_->capture_frame(timeout_ms, queued);
  }
  void set_viewport(const protocol::Viewport& v) override { p_->set_viewport(v); }
  void set_fps(std::uint32_t fps) override { p_->set_fps(fps); }
  void set_display_p3(bool p3) override { p_->set_display_p3(p3); }
  void set_hide_cursor_while_drawing(bool hide) override { p_->set_hide_cursor_while_drawing(hide); }
  void set_pen_drawing(bool drawing) override { p_->set_pen_drawing(drawing); }
  void request_keyframe() override { p_->request_keyframe(); }
  // The pipeline's own count; frames dropped from the send queue are counted by the link's
  // dropped_video_frames instead.
  std::uint64_t frames_skipped() const override { return p_->capture_info().frames_dropped; }
  void shutdown() override { p_->shutdown(); }

 private:
  std::unique_ptr<capture::CapturePipeline> p_;
};

class PipelineFactory final : public CaptureFactory {
 public:
  explicit PipelineFactory(capture::CaptureBackend& backend) : backend_(backend) {}
  Result<std::unique_ptr<LiveCapture>, capture::CaptureError> create(const capture::CaptureConfig& config,
                                                                    capture::AccessUnitSink& sink,
                                                                    Clock& clock) override {
    auto p = capture::CapturePipeline::create(config, backend_, sink, clock);
    // The pipeline's error is passed on as it came, and the dereference below is reached only when
    // there is a value.
    if (!p) return fail(p.error());
    return std::make_unique<PipelineCapture>(std::move(*p));
  }

 private:
  capture::CaptureBackend& backend_;
};

class PipeClient final : public VirtualMonitorClient {
 public:
  Result<capture::DriverStatus, capture::VirtualDisplayControlError> get_status() override {
    return client_.vd_get_status();
  }
  Result<capture::MonitorInfo, capture::VirtualDisplayControlError> connect_monitor(std::uint32_t w, std::uint32_t h,
                                                                                   std::uint32_t r) override {
    return client_.vd_connect_monitor(w, h, r);
  }
  // The interface returns nothing here, so the cast discards the driver's result explicitly.
  void disconnect_monitor() override { (void)client_.vd_disconnect_monitor(); }

 private:
  // Made together with the wrapper, so each PipeClient has a client of its own, released with it.
  capture::VirtualDisplayControl client_ = capture::vd_client_new();
};

// Holds no data, so one instance can serve every caller.
class SystemDisplays final : public DisplayPort {
 public:
  std::vector<capture::DisplayInfo> enumerate_displays() override { return capture::enumerate_displays(); }
  std::optional<capture::DisplayInfo> find_display() override { return capture::find_display(); }
  Status<capture::VirtualDisplayControlError> apply_display_mode(std::string_view gdi, std::uint32_t w,
                                                                std::uint32_t h, std::uint32_t r) override {
    return capture::apply_display_mode(gdi, w, h, r);
  }
  Status<capture::VirtualDisplayControlError> extend_topology() override { return capture::extend_topology(); }
  std::unique_ptr<VirtualMonitorClient> open_virtual_display() override { return std::make_unique<PipeClient>(); }
};

}  // namespace

std::shared_ptr<SessionLink> dual_channel_link(std::shared_ptr<transport::DualChannelClient> client) {
  return std::make_shared<DualChannelLink>(std::move(client));
}

std::unique_ptr<CaptureFactory> pipeline_capture_factory(capture::CaptureBackend& backend) {
  return std::make_unique<PipelineFactory>(backend);
}

DisplayPort& system_display_port() {
  // Built on the first call, which the language makes thread-safe, and kept until the process
  // exits; callers only borrow the reference.
  static SystemDisplays displays;
  return displays;
}

}  // namespace slatewing::host
