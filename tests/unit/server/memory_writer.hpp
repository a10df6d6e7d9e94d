#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>

#include "http/response_writer.hpp"

namespace vellum::server::testing {

/// A response writer that keeps the reply in memory and fails its `fail_at`-th body write
/// (counting from 1) as a vanished peer would.
class MemoryWriter final : public http::ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override {
    if (status == 0) {
      status = code;
      sent_header = header_;
    }
  }
  asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    if (status == 0) WriteHeader(200);
    if (++writes == fail_at)
      co_return http::WriteResult{0, make_error_code(std::errc::broken_pipe)};
    body.append(bytes);
    co_return http::WriteResult{bytes.size(), {}};
  }
  asio::awaitable<http::WriteResult> WriteFile(int, std::int64_t, std::int64_t,
                                               const http::FileStamp&) override {
    co_return http::WriteResult{0, make_error_code(std::errc::not_supported)};
  }

  int status = 0;               // 0 until a status is handed over
  http::HeaderMap sent_header;  // the header as it stood when the status went out
  std::string body;
  int writes = 0;
  int fail_at = 0;

 private:
  http::HeaderMap header_;
};

}  // namespace vellum::server::testing
