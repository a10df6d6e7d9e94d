#include "http/socket_readiness.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>

#include "http/event_loop.hpp"

namespace vellum::http {

SocketReadiness::~SocketReadiness() {
  if (loop_ == nullptr) return;
  if (loop_->listener_ == this) {
    Unwatch(loop_->listener_fd_);
  } else {
    loop_->Forget(this);
  }
}

bool SocketReadiness::Attach(int fd) {
  EventLoop* loop = EventLoop::ForThread();
  if (loop == nullptr || loop->epoll_fd_ < 0) return false;
  loop->Track(this);
  loop_ = loop;
  unregistered_fd_ = fd;
  readable_ = true;
  return true;
}

void SocketReadiness::Register() {
  if (unregistered_fd_ < 0 || loop_ == nullptr) return;
  const int fd = unregistered_fd_;
  unregistered_fd_ = -1;
  // Registering reports what is ready now, so nothing that came before is missed.
  if (loop_->Add(fd, this, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET)) return;
  // Without events the socket cannot be served: ending both directions makes the next read
  // and send report it, and the waiter runs once more to see that.
  ::shutdown(fd, SHUT_RDWR);
  readable_ = writable_ = peer_closed_ = true;
  Wake();
}

bool SocketReadiness::WatchShared(int fd) {
  EventLoop* loop = EventLoop::ForThread();
  if (loop == nullptr || loop->listener_ != nullptr) return false;
  if (loop->listener_fd_ != fd) {
    if (loop->listener_fd_ >= 0 || !loop->WatchListener(fd).ok()) return false;
  }
  loop->Track(this);
  loop->listener_ = this;
  loop_ = loop;
  // An accept that finds nothing costs less than a connection left waiting.
  readable_ = true;
  return true;
}

void SocketReadiness::Unwatch(int fd) {
  if (loop_ == nullptr) return;
  EventLoop& loop = *loop_;
  epoll_event ev{};
  ::epoll_ctl(loop.epoll_fd_, EPOLL_CTL_DEL, fd, &ev);
  if (loop.listener_ == this) {
    loop.listener_ = nullptr;
    loop.listener_fd_ = -1;
  }
  loop.Forget(this);
  loop_ = nullptr;
}

void SocketReadiness::Wake() {
  if (loop_ != nullptr) loop_->Queue(this);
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
  if (reader_ && readable_) Wake();  // the other waits for the next run
  waiter.Run();
}

}  // namespace vellum::http
