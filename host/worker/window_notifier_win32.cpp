#include "host/worker/window_notifier_win32.hpp"

#include <windows.h>

namespace slatewing::host {
namespace {

static_assert(kRefreshMessage == WM_APP + 1);

class PostMessageNotifier final : public WindowNotifier {
 public:
  explicit PostMessageNotifier(HWND window) : window_(window) {}
  // A window already destroyed refuses the post; the entries stay queued.
  void wake() noexcept override { (void)PostMessageW(window_, kRefreshMessage, 0, 0); }

 private:
  HWND window_;
};

}  // namespace

std::shared_ptr<WindowNotifier> make_post_message_notifier(void* window) {
  return std::make_shared<PostMessageNotifier>(static_cast<HWND>(window));
}

}  // namespace slatewing::host
