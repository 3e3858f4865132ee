#include "host/worker/lease_release.hpp"

#include <utility>

namespace slatewing::host {

void LeaseReleases::State::begin() {
  std::lock_guard lock(mutex);
  if (pending++ == 0) idle_tx.set(false);
}

void LeaseReleases::State::done() {
  std::lock_guard lock(mutex);
  if (--pending == 0) idle_tx.set(true);
}

LeaseReleases::LeaseReleases() : state_(std::make_shared<State>()) {
  auto [tx, rx] = async::watch<bool>(true);
  state_->idle_tx = std::move(tx);
  idle_rx_ = std::move(rx);
}

async::OneshotReceiver<std::monostate> LeaseReleases::hand_over(const async::Executor& ex, ExtendLeasePtr lease) {
  auto [tx, rx] = async::oneshot<std::monostate>();
  if (!lease) {
    tx.send(std::monostate{});
    return std::move(rx);
  }
  state_->begin();
  async::post_blocking(ex, [state = state_, lease = std::move(lease), tx = std::move(tx)]() mutable {
    lease.reset();
    state->done();
    tx.send(std::monostate{});
  });
  return std::move(rx);
}

void LeaseReleases::release(const async::Executor& ex, ExtendLeasePtr lease) {
  if (lease) (void)hand_over(ex, std::move(lease));
}

namespace {
async::Task<void> wait_released(async::OneshotReceiver<std::monostate> rx) { (void)co_await rx.recv(); }
}  // namespace

async::Task<void> LeaseReleases::release_and_wait(const async::Executor& ex, ExtendLeasePtr lease) {
  // Not a coroutine itself: the hand-over happens in this call.
  return wait_released(hand_over(ex, std::move(lease)));
}

async::Task<void> LeaseReleases::idle() { co_await async::wait_for_true(idle_rx_); }

std::size_t LeaseReleases::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

}  // namespace slatewing::host
