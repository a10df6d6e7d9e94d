#include "http/event_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#include <asio/post.hpp>

#include "applog/stdout_writer.hpp"
#include "text/system_error.hpp"

namespace vellum::http {
namespace {

thread_local EventLoop* thread_loop = nullptr;

constexpr int kEventsPerWait = 256;
// How long finished log lines may wait in a busy worker's queue before they are written.
constexpr EventLoop::Clock::duration kMaxHeldOutput = std::chrono::milliseconds(1);

// The system's own text, as the start-up failures of other parts read.
Error SystemFailure(int err) { return Error::Message(text::SystemErrorText(err)); }

}  // namespace

EventLoop::EventLoop()
    : context_(std::make_unique<asio::io_context>(1)), work_(context_->get_executor()) {}

EventLoop::~EventLoop() {
  Shutdown();
  if (thread_loop == this) thread_loop = nullptr;
  if (event_fd_ >= 0) ::close(event_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

Error EventLoop::Open() {
  if (epoll_fd_ >= 0) return {};
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return SystemFailure(errno);
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return SystemFailure(errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &wake_marker_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &ev) != 0) {
    return SystemFailure(errno);
  }
  return {};
}

Error EventLoop::WatchListener(int fd) {
  if (epoll_fd_ < 0) return SystemFailure(EBADF);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.ptr = &listener_marker_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return SystemFailure(errno);
  listener_fd_ = fd;
  return {};
}

EventLoop* EventLoop::ForThread() { return thread_loop; }

void EventLoop::BindToThread() { thread_loop = this; }

void EventLoop::Run() {
  if (!stopping_) {
    // The turns are handlers of one run() of the context, each queueing the next: the
    // coroutines' recycled frame memory lasts as long as that run() (it would last one poll),
    // so a turn's first request takes no frame from the heap. A failure leaves run() and the
    // turn in the queue, if it was not the turn itself that failed; the next Run goes on.
    if (!turn_queued_) QueueTurn();
    context_->restart();
    context_->run();
  }
  // What the last turn started runs still, as it would within that turn.
  context_->restart();
  context_->poll();
}

void EventLoop::QueueTurn() {
  asio::post(*context_, [this] {
    turn_queued_ = false;
    WaitAndRun();
    if (stopping_) {
      context_->stop();
    } else {
      QueueTurn();
    }
  });
  turn_queued_ = true;
}

void EventLoop::Stop() {
  Post([this] { stopping_ = true; });
}

void EventLoop::Turn() {
  // The turn runs as a handler of the context: the coroutines that its waiters resume then
  // take their frames from the context's recycled memory, and the handlers that they post
  // run in this same poll.
  asio::post(*context_, [this] { WaitAndRun(); });
  context_->poll();
}

void EventLoop::WaitAndRun() {
  // The handlers that were posted after this turn was queued (by handlers that ran before it)
  // wait behind it in the context; they run before a wait that could sleep.
  if (WaitTimeout() != 0) context_->poll();
  epoll_event events[kEventsPerWait];
  const int n = Wait(events);
  waits_.store(waits_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) Note(events[i]);
  RunTimers();
  RunReady();
  if (PostedToRun()) RunPosted();
}

int EventLoop::Wait(epoll_event* events) {
  if (applog::HoldsQueuedOutput()) {
    const Clock::time_point now = Clock::now();
    if (held_since_ == Clock::time_point()) held_since_ = now;
    if (now - held_since_ < kMaxHeldOutput) {
      // A look without waiting: while events keep coming, the lines stay queued and leave
      // later with those of the coming turns.
      const int n = ::epoll_wait(epoll_fd_, events, kEventsPerWait, 0);
      if (n > 0 || WaitTimeout() == 0) return n;
    }
    applog::FlushQueuedOutput();
  }
  held_since_ = Clock::time_point();
  return WaitFor(events, WaitTimeout());
}

int EventLoop::WaitFor(epoll_event* events, int timeout) {
  if (timeout == 0) return ::epoll_wait(epoll_fd_, events, kEventsPerWait, 0);
  // From here a post writes the eventfd; one that came before is seen below.
  posted_.sleeping.store(true);
  if (posted_.waiting.load()) timeout = 0;
  const int n = ::epoll_wait(epoll_fd_, events, kEventsPerWait, timeout);
  posted_.sleeping.store(false);
  return n;
}

int EventLoop::WaitTimeout() const {
  if (!ready_.empty() || PostedToRun() || stopping_) return 0;
  if (timers_.empty()) return -1;
  const auto left = timers_.front().due - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up: a wait that ends early finds the timer not yet due and waits again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

void EventLoop::Note(const epoll_event& event) {
  void* const data = event.data.ptr;
  if (data == &wake_marker_) {
    std::uint64_t count;
    // Only a wake-up: the turn looks at the queue anyway.
    while (::read(event_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return;
  }
  if (data == &listener_marker_) {
    listener_events_.store(listener_events_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    SocketReadiness* listener = listener_;
    if (listener == nullptr) return;  // its readiness starts readable
    listener->readable_ = true;
    if (listener->reader_) Queue(listener);
    return;
  }
  auto* socket = static_cast<SocketReadiness*>(data);
  const std::uint32_t got = event.events;
  // The peer's end of stream, a reset or an error wakes both sides; the next read or send
  // reports it, and until then no short read may be taken to mean that nothing is left.
  if (got & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) socket->peer_closed_ = true;
  if (got & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) socket->readable_ = true;
  if (got & (EPOLLOUT | EPOLLHUP | EPOLLERR)) socket->writable_ = true;
  if ((socket->reader_ && socket->readable_) || (socket->writer_ && socket->writable_)) {
    Queue(socket);
  }
}

void EventLoop::AddTimer(Clock::time_point due, Waiter waiter) {
  timers_.push_back(Timer{due, timers_set_++, std::move(waiter)});
  std::push_heap(timers_.begin(), timers_.end(), &EventLoop::Later);
}

void EventLoop::RunTimers() {
  if (timers_.empty()) return;
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.front().due <= now) {
    std::pop_heap(timers_.begin(), timers_.end(), &EventLoop::Later);
    Waiter waiter = std::move(timers_.back().waiter);
    timers_.pop_back();
    waiter.Run();  // may set further timers
  }
}

void EventLoop::RunReady() {
  if (ready_.empty()) return;
  dispatching_.swap(ready_);
  std::size_t i = 0;
  try {
    for (; i < dispatching_.size(); ++i) {
      SocketReadiness* socket = dispatching_[i];
      if (socket != nullptr) socket->Dispatch();  // may destroy `socket`, or others of the list
    }
  } catch (...) {
    // What has not run yet stays queued for the next turn; the rest leaves the list.
    ready_.insert(ready_.end(), dispatching_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  dispatching_.end());
    dispatching_.clear();
    throw;
  }
  dispatching_.clear();
}

void EventLoop::RunPosted() {
  // Work that a failure left in an earlier turn runs first; the queue waits for the next.
  if (running_posted_.empty()) {
    std::lock_guard lock(posted_.mutex);
    running_posted_.swap(posted_.work);
    posted_.waiting.store(false);
  }
  for (Waiter& work : running_posted_) {
    // Taken out first: after a failure of one, the next turn runs only the others.
    Waiter taken = std::move(work);
    if (taken) taken.Run();
  }
  running_posted_.clear();
}

void EventLoop::Signal() {
  const std::uint64_t one = 1;
  // A full counter has a wake-up pending anyway.
  while (::write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool EventLoop::Add(int fd, SocketReadiness* socket, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = socket;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void EventLoop::Track(SocketReadiness* socket) {
  socket->watched_index_ = static_cast<std::uint32_t>(watched_.size());
  watched_.push_back(socket);
}

void EventLoop::Forget(SocketReadiness* socket) {
  // A connection's descriptor leaves the event set when it is closed; only pointers stay.
  const std::size_t at = socket->watched_index_;
  if (at < watched_.size() && watched_[at] == socket) {
    watched_[at] = watched_.back();
    watched_[at]->watched_index_ = static_cast<std::uint32_t>(at);
    watched_.pop_back();
  }
  if (listener_ == socket) listener_ = nullptr;
  if (socket->queued_) {
    for (SocketReadiness*& s : ready_) {
      if (s == socket) s = nullptr;
    }
    for (SocketReadiness*& s : dispatching_) {
      if (s == socket) s = nullptr;
    }
    socket->queued_ = false;
  }
  socket->loop_ = nullptr;
}

void EventLoop::Queue(SocketReadiness* socket) {
  if (socket->queued_) return;
  socket->queued_ = true;
  ready_.push_back(socket);
}

void EventLoop::Shutdown() {
  // Each socket leaves the list before its waiters go, since they may own it; a socket that
  // they end takes its own leave.
  auto drop_sockets = [this] {
    while (!watched_.empty()) {
      SocketReadiness* socket = watched_.back();
      Waiter reader = std::move(socket->reader_);
      Waiter writer = std::move(socket->writer_);
      if (listener_ == socket) {
        epoll_event ev{};
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listener_fd_, &ev);
        listener_fd_ = -1;
      }
      Forget(socket);
      writer.Reset();
      reader.Reset();  // either may destroy `socket`
    }
  };
  drop_sockets();
  ready_.clear();
  dispatching_.clear();
  while (!timers_.empty()) {
    std::vector<Timer> timers;
    timers.swap(timers_);
    timers.clear();
    drop_sockets();
  }
  for (;;) {
    std::vector<Waiter> posted;
    {
      std::lock_guard lock(posted_.mutex);
      posted.swap(posted_.work);
      posted_.waiting.store(false);
    }
    if (posted.empty()) break;
    posted.clear();
    drop_sockets();
  }
  running_posted_.clear();
  if (context_) {
    // The handlers it still holds (coroutines among them) end with it.
    work_.reset();
    context_.reset();
    drop_sockets();
  }
}

}  // namespace vellum::http
