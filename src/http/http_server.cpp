/*
 * Takes the server from binding to shutdown: the thread in Serve gives each worker loop the same
 * accept state, then supervises until accepting ends. Listen must come first, since Serve refuses
 * to run without a listener; StartWorkers may be called between them. Close may run on another
 * thread, with mutex_ ordering the two, and gives the descriptor back only after Serve has
 * finished. A closed server stays closed, because closed_ is never reset.
 */
#include "http/http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "http/acceptor.hpp"
#include "http/worker_pool.hpp"
#include "text/system_error.hpp"

namespace vellum::http {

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
  // Every worker waits on the listener from the start, so that none is left out later.
  if (Error err = workers->Start(WorkerPool::CountForThisProcess(), listener_.fd)) return err;
  // Stored only after a successful start, so a failure leaves workers_ null and a later call tries
  // again.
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
    // Set under the lock that covered the closed_ check: a Close is either seen above or waits for
    // this call to end.
    serving_ = true;
  }
  Error result;
  // Every worker accepts from the listener, which stops blocking for that.
  const int flags = ::fcntl(listener_.fd, F_GETFL);
  if (flags < 0 || ::fcntl(listener_.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    result = Error::Message(AcceptErrorText("fcntl", errno));
  } else {
    AcceptShared shared;
    shared.listener_fd = listener_.fd;
    shared.settings = &settings_;
    shared.error_text = [this](const char* call, int err) { return AcceptErrorText(call, err); };
    shared.closed = &closed_;
    {
      std::lock_guard lock(mutex_);
      accepting_ = &shared;
    }
    for (std::size_t i = 0; i < workers_->size(); ++i) shared.loops.push_back(&workers_->Next());
    // The list of loops is complete before the first task is posted, since the tasks use `shared`
    // on other threads.
    for (EventLoop* loop : shared.loops) {
      loop->Post([loop, &shared] { StartAccepting(*loop, shared); });
    }
    result = SuperviseAccepting(shared);
    // A deliberate close gives this one text, whatever error ended the accepting.
    if (closed_) {
      result = Error::Message("accept " + network_ + " " + listener_.local_address +
                              ": use of closed network connection");
    }
    // The workers, and with them every acceptor, end before `shared` does.
    workers_.reset();
    // Cleared under the lock while `shared` still exists, so that Close never follows a dangling
    // pointer.
    std::lock_guard lock(mutex_);
    accepting_ = nullptr;
  }
  workers_.reset();  // also when the listener could not be switched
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
  if (accepting_ != nullptr) StopAccepting(*accepting_);
  // Ends here when nothing was bound or an earlier Close finished, so the destructor may follow an
  // explicit Close.
  if (listener_.fd < 0) return;
  // Shutting the listening socket down makes the workers' accepts fail.
  ::shutdown(listener_.fd, SHUT_RDWR);
  // Waiting releases mutex_, which Serve needs to clear its state. Closing the descriptor earlier
  // could let its number be reused while workers still accept on it.
  serving_done_.wait(lock, [this] { return !serving_; });
  ::close(listener_.fd);
  listener_.fd = -1;
}

}  // namespace vellum::http
