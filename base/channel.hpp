#pragma once
// Channels between tasks and threads of the runtime.
//
// - unbounded_channel<T>(): many senders (copyable, thread-safe, never wait),
//   one receiver. The receiver sees nothing more once every sender is gone
//   and the queue is drained. Sending after the receiver went fails.
// - bounded_channel<T>(n): as above, but send waits for room (try_send does
//   not). Dropping or closing the receiver discards what is queued.
// - watch<T>(v): one value cell with a version; writers and readers are
//   copyable; a reader waits for the next change.
// - oneshot<T>(): one value, once; the receiver learns when the sender was
//   dropped without sending.
//
// Every wait honours task cancellation: a cancelled receive takes nothing, a
// cancelled send queues nothing.

#include "base/async_wait.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace slatewing::async {

enum class TryRecv { Empty, Closed };
enum class SendStatus { Ok, Full, Closed };

// ------------------------------------------------------------ shared state

namespace detail {
// What both kinds of channel share: the queue, the count of live senders and
// the one receiver's waiting operation.
template <class T>
struct ChannelCore {
  using value_type = T;
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 1;
  bool rx_closed = false;
  WaiterPtr<std::optional<T>> rx_waiter;
};

template <class T>
struct UnboundedState : ChannelCore<T> {
  struct NoSender {};  // nobody ever waits to send
  using PendingPtr = NoSender;

  T take_front(NoSender&) {
    T v = std::move(this->items.front());
    this->items.pop_front();
    return v;
  }
  static void admit(NoSender) {}
  void close_rx() {
    std::deque<T> dropped;
    std::lock_guard lock(this->mutex);
    this->rx_closed = true;
    dropped.swap(this->items);
  }
};

template <class T>
struct BoundedState : ChannelCore<T> {
  struct PendingSend {
    WaiterPtr<SendStatus> waiter;
    std::optional<T> item;
  };
  using PendingPtr = std::shared_ptr<PendingSend>;
  explicit BoundedState(std::size_t cap = 1) : capacity(cap == 0 ? 1 : cap) {}
  std::size_t capacity;
  std::list<PendingPtr> send_waiters;

  // Under the lock: Ok with `rx` set when the receiver waits (complete it
  // with the value after unlocking), Ok when queued, else Full or Closed.
  SendStatus offer(T& value, WaiterPtr<std::optional<T>>& rx) {
    if (this->rx_closed) return SendStatus::Closed;
    if (this->rx_waiter) {
      rx = std::move(this->rx_waiter);
      return SendStatus::Ok;
    }
    if (this->items.size() >= capacity || !send_waiters.empty()) return SendStatus::Full;
    this->items.push_back(std::move(value));
    return SendStatus::Ok;
  }

  // Under the lock: takes the oldest item and lets the oldest waiting sender
  // into the room it leaves (`moved`, to be admitted after unlocking).
  T take_front(PendingPtr& moved) {
    T v = std::move(this->items.front());
    this->items.pop_front();
    if (!send_waiters.empty()) {
      moved = std::move(send_waiters.front());
      send_waiters.pop_front();
      this->items.push_back(std::move(*moved->item));
    }
    return v;
  }
  static void admit(const PendingPtr& moved) {
    if (moved) moved->waiter->complete({}, SendStatus::Ok);
  }
  void close_rx() {
    std::deque<T> dropped;
    std::list<PendingPtr> failed;
    {
      std::lock_guard lock(this->mutex);
      this->rx_closed = true;
      dropped.swap(this->items);
      failed.swap(send_waiters);
    }
    for (auto& p : failed) p->waiter->complete({}, SendStatus::Closed);
  }
};

// A counted sending side: copies count, and the receiver learns the end once
// the last one goes.
template <class State>
class SenderHandle {
 public:
  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}
  SenderHandle(const SenderHandle& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  SenderHandle(SenderHandle&& o) noexcept : s_(std::move(o.s_)) {}
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHandle() { release(); }

  // True once the receiver has been dropped or closed.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->rx_closed;
  }

  void reset() { release(); }

 protected:
  std::shared_ptr<State> s_;

 private:
  void release() {
    if (!s_) return;
    decltype(s_->rx_waiter) w;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) w = std::move(s_->rx_waiter);
    }
    if (w) w->complete({}, std::nullopt);
    s_.reset();
  }
};

// The one receiving side of either channel.
template <class State>
class Receiver {
  using T = typename State::value_type;
  using Pending = typename State::PendingPtr;

 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nullopt once every sender is gone and nothing is left.
  Task<std::optional<T>> recv() {
    auto s = s_ ? s_ : closed_state();
    return suspend<std::optional<T>>(
        use_awaitable,
        [s](const WaiterPtr<std::optional<T>>& w) -> std::optional<std::optional<T>> {
          Pending moved{};
          std::optional<T> v;
          {
            std::lock_guard lock(s->mutex);
            if (!s->items.empty()) {
              v.emplace(s->take_front(moved));
            } else if (s->senders == 0 || s->rx_closed) {
              return std::optional<T>();
            } else {
              s->rx_waiter = w;
              return std::nullopt;
            }
          }
          State::admit(moved);
          return v;
        },
        [s](const WaiterPtr<std::optional<T>>& w) {
          std::lock_guard lock(s->mutex);
          if (s->rx_waiter != w) return false;
          s->rx_waiter.reset();
          return true;
        });
  }

  // A queued value at once, or why there is none.
  std::variant<T, TryRecv> try_recv() {
    if (!s_) return TryRecv::Closed;
    Pending moved{};
    std::optional<T> v;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->items.empty()) return s_->senders == 0 || s_->rx_closed ? TryRecv::Closed : TryRecv::Empty;
      v.emplace(s_->take_front(moved));
    }
    State::admit(moved);
    return std::move(*v);
  }

  // Appends up to `max` queued values to `out` under one lock, never
  // waiting; how many it took. Senders waiting for room are let in behind.
  std::size_t drain(std::vector<T>& out, std::size_t max) {
    if (!s_ || max == 0) return 0;
    std::vector<Pending> moved;
    std::size_t taken = 0;
    {
      std::lock_guard lock(s_->mutex);
      while (taken < max && !s_->items.empty()) {
        Pending m{};
        out.push_back(s_->take_front(m));
        if constexpr (!std::is_same_v<Pending, typename UnboundedState<T>::NoSender>) {
          if (m) moved.push_back(std::move(m));
        }
        ++taken;
      }
    }
    for (auto& m : moved) State::admit(m);
    return taken;
  }

  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

  // Refuses further sends, discards what is queued and fails waiting senders.
  void close() {
    if (s_) s_->close_rx();
  }

 private:
  static std::shared_ptr<State> closed_state() {
    auto s = std::make_shared<State>();
    s->senders = 0;
    return s;
  }
  std::shared_ptr<State> s_;
};
}  // namespace detail

// ---------------------------------------------------------------- unbounded

template <class T>
class UnboundedSender : public detail::SenderHandle<detail::UnboundedState<T>> {
 public:
  using detail::SenderHandle<detail::UnboundedState<T>>::SenderHandle;

  // False (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    if (!this->s_) return false;
    detail::WaiterPtr<std::optional<T>> w;
    {
      std::lock_guard lock(this->s_->mutex);
      if (this->s_->rx_closed) return false;
      if (this->s_->rx_waiter) {
        w = std::move(this->s_->rx_waiter);
      } else {
        this->s_->items.push_back(std::move(value));
        return true;
      }
    }
    w->complete({}, std::optional<T>(std::move(value)));
    return true;
  }
};

template <class T>
using UnboundedReceiver = detail::Receiver<detail::UnboundedState<T>>;

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

// ------------------------------------------------------------------ bounded

template <class T>
class BoundedSender : public detail::SenderHandle<detail::BoundedState<T>> {
 public:
  using detail::SenderHandle<detail::BoundedState<T>>::SenderHandle;

  // Waits for room; Ok or Closed. Cancelled while waiting: nothing is queued.
  Task<SendStatus> send(T value) const {
    auto s = this->s_ ? this->s_ : closed_state();
    using Pending = typename detail::BoundedState<T>::PendingSend;
    auto pending = std::make_shared<Pending>();
    pending->item.emplace(std::move(value));
    return detail::suspend<SendStatus>(
        use_awaitable,
        [s, pending](const detail::WaiterPtr<SendStatus>& w) -> std::optional<SendStatus> {
          detail::WaiterPtr<std::optional<T>> rx;
          {
            std::lock_guard lock(s->mutex);
            auto st = s->offer(*pending->item, rx);
            if (st == SendStatus::Full) {
              pending->waiter = w;
              s->send_waiters.push_back(pending);
              return std::nullopt;
            }
            if (!rx) return st;
          }
          rx->complete({}, std::move(pending->item));
          return SendStatus::Ok;
        },
        [s, pending](const detail::WaiterPtr<SendStatus>&) {
          std::lock_guard lock(s->mutex);
          return detail::erase_waiter(s->send_waiters, pending);
        });
  }

  // How many values wait in the queue now (not counting waiting senders).
  std::size_t len() const {
    if (!this->s_) return 0;
    std::lock_guard lock(this->s_->mutex);
    return this->s_->items.size();
  }

  // Never waits: Ok, Full (value dropped) or Closed (value dropped).
  SendStatus try_send(T value) const { return try_send_keep(value); }

  // The same, but `value` is left as it was unless it was taken (Ok), so a
  // producer can fall back to send() with it.
  SendStatus try_send_keep(T& value) const {
    if (!this->s_) return SendStatus::Closed;
    detail::WaiterPtr<std::optional<T>> rx;
    {
      std::lock_guard lock(this->s_->mutex);
      auto st = this->s_->offer(value, rx);
      if (!rx) return st;
    }
    rx->complete({}, std::optional<T>(std::move(value)));
    return SendStatus::Ok;
  }

 private:
  static std::shared_ptr<detail::BoundedState<T>> closed_state() {
    auto s = std::make_shared<detail::BoundedState<T>>(1);
    s->rx_closed = true;
    return s;
  }
};

template <class T>
using BoundedReceiver = detail::Receiver<detail::BoundedState<T>>;

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BoundedState<T>>(capacity);
  return {BoundedSender<T>(s), BoundedReceiver<T>(s)};
}

// -------------------------------------------------------------------- watch

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::vector<WaiterPtr<bool>> waiters;
};
}  // namespace detail

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(const WatchSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  WatchSender(WatchSender&& o) noexcept : s_(std::move(o.s_)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores the value, advances the version and wakes every waiting reader.
  void set(T value) const {
    if (!s_) return;
    std::vector<detail::WaiterPtr<bool>> woken;
    {
      std::lock_guard lock(s_->mutex);
      s_->value = std::move(value);
      ++s_->version;
      woken.swap(s_->waiters);
    }
    for (auto& w : woken) w->complete({}, true);
  }

  T get() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }

  void reset() { release(); }

 private:
  void release() {
    if (!s_) return;
    std::vector<detail::WaiterPtr<bool>> woken;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) woken.swap(s_->waiters);
    }
    for (auto& w : woken) w->complete({}, false);
    s_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen)
      : s_(std::move(s)), seen_(seen) {}

  T get() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }
  // Reads the value and marks its version seen.
  T get_and_mark_seen() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(s_->mutex);
    return s_->version != seen_;
  }
  bool has_writers() const {
    std::lock_guard lock(s_->mutex);
    return s_->senders > 0;
  }

  // Waits for a version not yet seen and marks it seen: true. False when no
  // writer is left and nothing new is there.
  Task<bool> changed() {
    auto s = s_;
    auto op = next_version(use_awaitable);
    bool ok = co_await std::move(op);
    if (ok) {
      std::lock_guard lock(s->mutex);
      seen_ = s->version;
    }
    co_return ok;
  }

  // The wait beneath changed(), completing through `token` with (error,
  // changed) and marking nothing seen: with as_tuple, a cancelled wait
  // gives operation_aborted instead of throwing.
  template <class Token>
  auto next_version(Token&& token) const {
    auto s = s_;
    auto seen = seen_;
    return detail::suspend<bool>(
        std::forward<Token>(token),
        [s, seen](const detail::WaiterPtr<bool>& w) -> std::optional<bool> {
          std::lock_guard lock(s->mutex);
          if (s->version != seen) return true;
          if (s->senders == 0) return false;
          s->waiters.push_back(w);
          return std::nullopt;
        },
        [s](const detail::WaiterPtr<bool>& w) {
          std::lock_guard lock(s->mutex);
          return detail::erase_waiter(s->waiters, w);
        });
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s, 0)};
}

// Completes when the cell holds true (at once if it does now) or when no
// writer is left. A change back to false keeps it waiting.
Task<void> wait_for_true(WatchReceiver<bool> rx);

// Races `op` against a stop cell, looking at the stop first every time it
// wakes: nullopt when stopped (also when the stop and the result are ready
// together), else the operation's value. The losing operation is cancelled;
// an exception of `op` passes through at once.
template <class T>
Task<std::optional<T>> race_stop(WatchReceiver<bool> stop, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  if (stop.get()) co_return std::nullopt;
  auto r = co_await (wait_for_true(stop) || detail::caught(std::move(op)));
  if (r.index() == 0 || stop.get()) co_return std::nullopt;
  co_return std::get<1>(r).get();
}

// ----------------------------------------------------------------- one-shot

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaiterPtr<std::optional<T>> waiter;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // False (value dropped) when the receiver is gone. Only the first send counts.
  bool send(T value) {
    if (!s_) return false;
    detail::WaiterPtr<std::optional<T>> w;
    bool delivered = false;
    {
      std::lock_guard lock(s_->mutex);
      s_->sender_gone = true;
      if (!s_->receiver_gone) {
        delivered = true;
        if (s_->waiter) w = std::move(s_->waiter);
        else s_->value.emplace(std::move(value));
      }
    }
    // Only after unlocking: this may be the last reference to the state.
    s_.reset();
    if (w) w->complete({}, std::optional<T>(std::move(value)));
    return delivered;
  }

  bool receiver_gone() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_gone;
  }

 private:
  void release() {
    if (!s_) return;
    detail::WaiterPtr<std::optional<T>> w;
    {
      std::lock_guard lock(s_->mutex);
      s_->sender_gone = true;
      w = std::move(s_->waiter);
    }
    if (w) w->complete({}, std::nullopt);
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value, or nullopt when the sender was dropped without sending.
  Task<std::optional<T>> recv() {
    auto s = s_ ? s_ : closed_state();
    return detail::suspend<std::optional<T>>(
        use_awaitable,
        [s](const detail::WaiterPtr<std::optional<T>>& w) -> std::optional<std::optional<T>> {
          std::lock_guard lock(s->mutex);
          if (s->value) {
            std::optional<T> v = std::move(s->value);
            s->value.reset();
            return v;
          }
          if (s->sender_gone) return std::optional<T>();
          s->waiter = w;
          return std::nullopt;
        },
        [s](const detail::WaiterPtr<std::optional<T>>& w) {
          std::lock_guard lock(s->mutex);
          if (s->waiter != w) return false;
          s->waiter.reset();
          return true;
        });
  }

 private:
  static std::shared_ptr<detail::OneshotState<T>> closed_state() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    s->sender_gone = true;
    return s;
  }
  void release() {
    if (!s_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_gone = true;
      dropped = std::move(s_->value);
    }
    s_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace slatewing::async
