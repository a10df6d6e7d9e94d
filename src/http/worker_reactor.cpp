#include "http/worker_reactor.hpp"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "applog/stdout_writer.hpp"

namespace vellum::http {
namespace {

thread_local WorkerReactor* thread_reactor = nullptr;

constexpr int kEventsPerTake = 256;

// The event set that holds `fd`: asio keeps its own set's descriptor to itself, and the set
// of a worker's sockets is registered in it, so its entry in /proc names it. -1 when none is
// found (no /proc, say).
int SetHolding(int fd) {
  DIR* dir = ::opendir("/proc/self/fdinfo");
  if (dir == nullptr) return -1;
  const std::string target = std::to_string(fd);
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long candidate = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || candidate == fd) continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string word;
    // An event set lists each of its descriptors as "tfd: <number> events: ...".
    while (info >> word) {
      if (word != "tfd:") continue;
      if (info >> word && word == target) found = static_cast<int>(candidate);
    }
    if (found >= 0) break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

// Stands in asio's reactor for a descriptor that the worker watches itself (the sockets'
// event set, the shared listener): whenever it has events, asio runs it, which calls `take`,
// and it stays registered for the next time.
class WorkerReactor::EventsOp final : public asio::detail::reactor_op {
 public:
  EventsOp(WorkerReactor& owner, void (WorkerReactor::*take)())
      : reactor_op(std::error_code(), &EventsOp::Perform, &EventsOp::Complete),
        owner_(owner),
        take_(take) {}

 private:
  static status Perform(reactor_op* base) {
    auto* op = static_cast<EventsOp*>(base);
    (op->owner_.*op->take_)();
    return not_done;
  }
  // Never completes; asio only ever destroys it, and it belongs to the reactor.
  static void Complete(void*, asio::detail::scheduler_operation*, const std::error_code&,
                       std::size_t) {}

  WorkerReactor& owner_;
  void (WorkerReactor::*take_)();
};

SocketReadiness::~SocketReadiness() {
  if (attached_) Reactor().Forget(this);
}

WorkerReactor& SocketReadiness::Reactor() { return *WorkerReactor::ForThread(); }

bool SocketReadiness::Attach(int fd) {
  WorkerReactor* reactor = WorkerReactor::ForThread();
  if (reactor == nullptr || reactor->events_fd_ < 0) return false;
  reactor->Track(this);
  attached_ = true;
  unregistered_fd_ = fd;
  readable_ = true;
  return true;
}

void SocketReadiness::Register() {
  if (unregistered_fd_ < 0 || !attached_) return;
  const int fd = unregistered_fd_;
  unregistered_fd_ = -1;
  if (Reactor().AddToEventSet(fd, this, EPOLLIN | EPOLLOUT | EPOLLET)) return;
  // Without events the socket cannot be served: ending both directions makes the next read
  // and send report it, and the waiter runs once more to see that.
  ::shutdown(fd, SHUT_RDWR);
  readable_ = writable_ = true;
  Wake();
}

bool SocketReadiness::WatchShared(int fd) {
  WorkerReactor* reactor = WorkerReactor::ForThread();
  if (reactor == nullptr) return false;
  if (reactor->AddShared(fd, this)) {
    reactor->Track(this);
  } else if (!reactor->Add(fd, this, EPOLLIN | EPOLLEXCLUSIVE)) {
    return false;
  }
  attached_ = true;
  return true;
}

void SocketReadiness::Unwatch(int fd) {
  if (!attached_) return;
  WorkerReactor& reactor = Reactor();
  if (reactor.shared_ == this) {
    reactor.RemoveShared();
  } else {
    epoll_event ev{};
    ::epoll_ctl(reactor.events_fd_, EPOLL_CTL_DEL, fd, &ev);
  }
  reactor.Forget(this);
  attached_ = false;
  queued_ = false;
}

void SocketReadiness::Wake() {
  if (attached_) Reactor().Queue(this);
}

void SocketReadiness::Dispatch() {
  queued_ = false;
  // One waiter at most runs: it may end the connection, and with it this object.
  Waiter waiter;
  if (writer_ && writable_) {
    waiter = std::move(writer_);
  } else if (reader_ && readable_) {
    waiter = std::move(reader_);
  } else {
    return;
  }
  if (reader_ && readable_) Wake();  // the other waits for the next dispatch
  waiter.Run();
}

WorkerReactor::WorkerReactor(asio::execution_context& context)
    : asio::detail::reactor(context), context_(context) {
  events_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (events_fd_ < 0) return;
  events_op_ = std::make_unique<EventsOp>(*this, &WorkerReactor::Collect);
  if (register_internal_descriptor(read_op, events_fd_, events_data_, events_op_.get()) != 0) {
    ::close(events_fd_);
    events_fd_ = -1;
    return;
  }
  loop_fd_ = SetHolding(events_fd_);
}

WorkerReactor::~WorkerReactor() { CloseEvents(); }

void WorkerReactor::CloseEvents() {
  RemoveShared();
  if (events_fd_ < 0) return;
  deregister_internal_descriptor(events_fd_, events_data_);
  cleanup_descriptor_data(events_data_);
  ::close(events_fd_);
  events_fd_ = -1;
}

WorkerReactor* WorkerReactor::ForThread() { return thread_reactor; }

void WorkerReactor::BindToThread() { thread_reactor = this; }

void WorkerReactor::run(long usec, asio::detail::op_queue<asio::detail::scheduler_operation>& ops) {
  applog::FlushQueuedOutput();
  asio::detail::reactor::run(usec, ops);
}

void WorkerReactor::shutdown() {
  // Waiters own their connections (and coroutines); dropping them closes the connections
  // while the reactor can still take their sockets' deregistration.
  std::vector<SocketReadiness*> watched;
  watched.swap(watched_);
  for (SocketReadiness* socket : watched) socket->attached_ = false;
  for (SocketReadiness* socket : watched) {
    SocketReadiness::Waiter reader = std::move(socket->reader_);
    SocketReadiness::Waiter writer = std::move(socket->writer_);
    writer.Reset();
    reader.Reset();  // either may destroy `socket`
  }
  ready_.clear();
  dispatching_.clear();
  CloseEvents();
  asio::detail::reactor::shutdown();
}

bool WorkerReactor::Add(int fd, SocketReadiness* socket, std::uint32_t events) {
  if (!AddToEventSet(fd, socket, events)) return false;
  Track(socket);
  return true;
}

bool WorkerReactor::AddShared(int fd, SocketReadiness* socket) {
  if (loop_fd_ < 0 || shared_ != nullptr) return false;
  if (!shared_op_) shared_op_ = std::make_unique<EventsOp>(*this, &WorkerReactor::SharedReady);
  if (register_internal_descriptor(read_op, fd, shared_data_, shared_op_.get()) != 0) {
    shared_data_ = nullptr;
    return false;
  }
  // asio registers for edges without exclusion; the same entry comes back with both changed.
  epoll_event ev{};
  ::epoll_ctl(loop_fd_, EPOLL_CTL_DEL, fd, &ev);
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.ptr = shared_data_;
  if (::epoll_ctl(loop_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    deregister_internal_descriptor(fd, shared_data_);
    cleanup_descriptor_data(shared_data_);
    return false;
  }
  shared_ = socket;
  shared_fd_ = fd;
  return true;
}

void WorkerReactor::RemoveShared() {
  if (shared_ == nullptr) return;
  deregister_internal_descriptor(shared_fd_, shared_data_);
  cleanup_descriptor_data(shared_data_);
  shared_ = nullptr;
  shared_fd_ = -1;
}

void WorkerReactor::SharedReady() {
  SocketReadiness* socket = shared_;
  if (socket == nullptr) return;
  socket->readable_ = true;
  if (socket->reader_) Queue(socket);
}

bool WorkerReactor::AddToEventSet(int fd, SocketReadiness* socket, std::uint32_t events) {
  if (events_fd_ < 0) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = socket;
  return ::epoll_ctl(events_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void WorkerReactor::Track(SocketReadiness* socket) {
  socket->watched_index_ = static_cast<std::uint32_t>(watched_.size());
  watched_.push_back(socket);
}

void WorkerReactor::Forget(SocketReadiness* socket) {
  // The descriptor leaves the event set when it is closed; only the pointers stay here.
  const std::size_t at = socket->watched_index_;
  if (at < watched_.size() && watched_[at] == socket) {
    watched_[at] = watched_.back();
    watched_[at]->watched_index_ = static_cast<std::uint32_t>(at);
    watched_.pop_back();
  }
  if (socket == shared_) RemoveShared();
  if (socket->queued_) {
    for (SocketReadiness*& s : ready_) {
      if (s == socket) s = nullptr;
    }
    for (SocketReadiness*& s : dispatching_) {
      if (s == socket) s = nullptr;
    }
  }
}

void WorkerReactor::Queue(SocketReadiness* socket) {
  if (socket->queued_) return;
  socket->queued_ = true;
  ready_.push_back(socket);
  if (!dispatch_posted_) {
    dispatch_posted_ = true;
    asio::post(static_cast<asio::io_context&>(context_), [this] { DispatchReady(); });
  }
}

void WorkerReactor::Collect() {
  epoll_event events[kEventsPerTake];
  for (;;) {
    const int n = ::epoll_wait(events_fd_, events, kEventsPerTake, 0);
    for (int i = 0; i < n; ++i) {
      auto* socket = static_cast<SocketReadiness*>(events[i].data.ptr);
      const std::uint32_t got = events[i].events;
      // An error or hang-up wakes both sides; the next read or send reports it.
      if (got & (EPOLLIN | EPOLLERR | EPOLLHUP)) socket->readable_ = true;
      if (got & (EPOLLOUT | EPOLLERR | EPOLLHUP)) socket->writable_ = true;
      if ((socket->reader_ && socket->readable_) || (socket->writer_ && socket->writable_)) {
        Queue(socket);
      }
    }
    // Taking all that is ready re-arms the set's edge in asio's reactor.
    if (n < kEventsPerTake) return;
  }
}

void WorkerReactor::DispatchReady() {
  dispatch_posted_ = false;
  dispatching_.swap(ready_);
  for (std::size_t i = 0; i < dispatching_.size(); ++i) {
    SocketReadiness* socket = dispatching_[i];
    if (socket != nullptr) socket->Dispatch();  // may destroy `socket`
  }
  dispatching_.clear();
}

}  // namespace vellum::http
