#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/connection.hpp"
#include "http/listener.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/response_writer.hpp"
#include "text/error.hpp"

namespace vellum::http {

class WorkerPool;
struct AcceptShared;

/// The HTTP/1.1 server: one listening socket and one worker thread per CPU (fewer under a low
/// descriptor limit), each of which accepts connections from it and serves them. It has no
/// time-outs.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Set before Serve; read by every connection while serving.
  void SetDispatch(DispatchFunction dispatch);
  void SetErrorLog(ErrorLogFunction error_log);

  /// Binds the listening socket ("tcp", ":5000"); the error text reads like
  /// "listen tcp :5000: bind: address already in use".
  Error Listen(std::string_view network, std::string_view address);
  bool listening() const { return listener_.fd >= 0; }
  /// The bound address, such as "[::]:5000"; empty before Listen.
  std::string LocalAddress() const { return listener_.local_address; }

  /// Makes one worker thread per CPU (fewer under a low descriptor limit), each waiting on
  /// the listener once it is bound. Done before the server is announced, so that a process
  /// short of threads or descriptors fails here with an error rather than later while
  /// serving. Serve makes them itself when this was not called.
  Error StartWorkers();

  /// Serves until Close or a failure of the listener; returns only with the error that
  /// stopped it.
  Error Serve();
  /// Makes Serve return, stops the workers and closes every connection; for tests.
  void Close();

 private:
  std::string AcceptErrorText(const char* call, int err) const;

  ConnectionSettings settings_;
  Listener listener_;
  std::string network_ = "tcp";
  std::unique_ptr<WorkerPool> workers_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::condition_variable serving_done_;
  AcceptShared* accepting_ = nullptr;  // while serving
  bool serving_ = false;
};

}  // namespace vellum::http
