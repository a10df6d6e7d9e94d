#include "http/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "http/socket_address.hpp"
#include "http/spare_descriptors.hpp"
#include "http/worker_pool.hpp"
#include "text/system_error.hpp"

namespace vellum::http {
namespace {

// An accepted descriptor on its way to a worker; closed if the worker never takes it.
struct AcceptedFd {
  explicit AcceptedFd(int f) : fd(f) {}
  AcceptedFd(AcceptedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  AcceptedFd& operator=(AcceptedFd&&) = delete;
  ~AcceptedFd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
  int fd;
};

// Failures of accept that say nothing about the listener: the connection that caused them
// is gone, and the next accept may well succeed.
bool IsConnectionLevelFailure(int err) {
  switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Failures worth a back-off: the process or system is short of something for a while.
bool IsTransientFailure(int err) {
  return err == EINTR || err == EMFILE || err == ENFILE || err == EAGAIN || err == EWOULDBLOCK ||
         err == ETIMEDOUT || err == ENOBUFS || err == ENOMEM;
}

std::string DelayText(std::chrono::milliseconds delay) {
  if (delay >= std::chrono::seconds(1)) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Close(); }

void HttpServer::SetDispatch(DispatchFunction dispatch) {
  settings_.dispatch = std::move(dispatch);
}

void HttpServer::SetErrorLog(ErrorLogFunction error_log) {
  settings_.error_log = std::move(error_log);
}

Error HttpServer::Listen(std::string_view network, std::string_view address) {
  if (listening()) return Error::Message("listen: already listening");
  network_ = std::string(network);
  return OpenListener(network, address, listener_);
}

std::string HttpServer::AcceptErrorText(const char* call, int err) const {
  return "accept " + network_ + " " + listener_.local_address + ": " + call + ": " +
         text::SystemErrorText(err);
}

Error HttpServer::StartWorkers() {
  if (workers_) return {};
  auto workers = std::make_unique<WorkerPool>();
  if (Error err = workers->Start(WorkerPool::CpuCount())) return err;
  workers_ = std::move(workers);
  return {};
}

Error HttpServer::Serve() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return Error::Message("accept " + network_ + " " + listener_.local_address +
                            ": use of closed network connection");
    }
    if (!listening()) return Error::Message("http: server is not listening");
    if (Error err = StartWorkers()) return err;
    serving_ = true;
  }
  WorkerPool& workers = *workers_;
  Error result;
  std::chrono::milliseconds delay{0};
  for (;;) {
    // The peer's address comes with the accept; the listener's options come with the socket.
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = ::accept4(listener_.fd, reinterpret_cast<sockaddr*>(&peer), &peer_len,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    const char* call = "accept4";
    int err = errno;
    if (fd >= 0) {
      delay = std::chrono::milliseconds(0);
      asio::io_context& context = workers.Next();
      asio::post(context, [this, &context, accepted = AcceptedFd(fd),
                           text = SocketAddressText(reinterpret_cast<sockaddr*>(&peer))]() mutable {
        StartConnection(context, accepted.Release(), std::move(text), settings_);
      });
      continue;
    }
    if (closed_) {
      result = Error::Message("accept " + network_ + " " + listener_.local_address +
                              ": use of closed network connection");
      break;
    }
    if (IsConnectionLevelFailure(err)) continue;
    // Descriptors kept only to save work go first; the back-off starts once none is left.
    if ((err == EMFILE || err == ENFILE) && ReleaseSpareDescriptors() > 0) continue;
    if (IsTransientFailure(err)) {
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(1000));
      if (settings_.error_log) {
        settings_.error_log("http: Accept error: " + AcceptErrorText(call, err) + "; retrying in " +
                            DelayText(delay));
      }
      std::this_thread::sleep_for(delay);
      continue;
    }
    result = Error::Message(AcceptErrorText(call, err));
    break;
  }
  workers_.reset();
  {
    std::lock_guard lock(mutex_);
    serving_ = false;
  }
  serving_done_.notify_all();
  return result;
}

void HttpServer::Close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  if (listener_.fd < 0) return;
  // Shutting the listening socket down wakes a blocked accept.
  ::shutdown(listener_.fd, SHUT_RDWR);
  serving_done_.wait(lock, [this] { return !serving_; });
  ::close(listener_.fd);
  listener_.fd = -1;
}

}  // namespace vellum::http
