#include "base/channel.hpp"

namespace slatewing::async {

// Written without an endless loop around co_return: GCC 12 emits a trap at
// the end of such coroutine bodies under the sanitizers.
Task<void> wait_for_true(WatchReceiver<bool> rx) {
  bool done = rx.get_and_mark_seen();
  while (!done) {
    if (!co_await rx.changed()) break;
    done = rx.get_and_mark_seen();
  }
}

}  // namespace slatewing::async
