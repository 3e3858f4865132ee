#include "host/worker/window_notifier_win32.hpp"

namespace slatewing::host {
namespace {

class PostMessageNotifier final : public WindowNotifier {
 public:
  explicit PostMessageNotifier(HWND window) : window_(window) {}
  // A window already destroyed refuses the post; the entries stay queued.
  void wake() noexcept override { (void)PostMessageW(window_, kWorkerRefreshMessage, 0, 0); }

 private:
  HWND window_;
};

}  // namespace

std::shared_ptr<WindowNotifier> make_post_message_notifier(HWND window) {
  return std::make_shared<PostMessageNotifier>(window);
}

}  // namespace slatewing::host
