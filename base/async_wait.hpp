#pragma once
// The suspension building block under every asynchronous primitive here
// (channels, watch, one-shot, mutex, notify, task join).
//
// A primitive keeps suspended operations as `Waiter`s in its own list under
// its own std::mutex. Exactly one of two parties finishes a waiter: the
// primitive (it removes the waiter from its list under the lock, then
// completes it after unlocking) or cancellation (the coroutine's cancellation
// slot removes it under the same lock and completes it with
// operation_aborted). Whoever removes it from the list owns it, so a value
// handed to a waiter is never lost and never delivered twice.
//
// Completion always goes through asio::post to the waiting coroutine's
// executor, so no primitive ever resumes a coroutine while holding its lock
// and no std::mutex is ever held across a co_await.

#include "base/asio.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>

#include <memory>
#include <utility>

namespace slatewing::async::detail {

template <class R>
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Resumes the waiting operation; called once, with no primitive lock held.
  virtual void complete(ErrorCode ec, R value) = 0;
};

template <class R, class Handler>
class HandlerWaiter final : public Waiter<R> {
 public:
  explicit HandlerWaiter(Handler&& h)
      : handler_(std::move(h)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  void complete(ErrorCode ec, R value) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::defer(ex, [h = std::move(handler_), ec, v = std::move(value)]() mutable {
      std::move(h)(ec, std::move(v));
    });
    // The posted handler keeps the context busy from here on.
    work_ = {};
  }

 private:
  Handler handler_;
  decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                        asio::execution::outstanding_work.tracked)) work_;
};

template <class R>
using WaiterPtr = std::shared_ptr<Waiter<R>>;

// Starts a suspending operation.
//   try_now(waiter) runs under the primitive's lock: it either returns a
//     value at once (the waiter is dropped) or stores the waiter and returns
//     nullopt.
//   remove(waiter) runs on cancellation: it takes the primitive's lock and
//     returns true when it found and removed the waiter (so cancellation owns
//     it now).
// The result type R must be default-constructible (it is passed, unused,
// alongside operation_aborted).
template <class R, class Token, class TryNow, class Remove>
auto suspend(Token&& token, TryNow try_now, Remove remove) {
  return asio::async_initiate<Token, void(ErrorCode, R)>(
      [](auto handler, TryNow try_now, Remove remove) {
        using H = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<HandlerWaiter<R, H>>(std::move(handler));
        WaiterPtr<R> base = waiter;
        auto now = try_now(base);
        if (now) {
          base->complete({}, std::move(*now));
          return;
        }
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Waiter<R>>(base),
                       remove = std::move(remove)](asio::cancellation_type) mutable {
            if (auto w = weak.lock()) {
              if (remove(w)) w->complete(asio::error::operation_aborted, R{});
            }
          });
        }
      },
      token, std::move(try_now), std::move(remove));
}

// Removes `w` from a list of waiter pointers; true when it was there.
template <class List, class Ptr>
bool erase_waiter(List& list, const Ptr& w) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == w) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace slatewing::async::detail
