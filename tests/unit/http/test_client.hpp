#pragma once

// A small blocking HTTP client over real loopback sockets, for the server tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace vellum::http::testing {

inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

/// Reads more bytes into `buf`; false on end of stream, error, or after a long wait (a hang
/// guard only, never a timing check).
inline bool ReadMore(int fd, std::string& buf) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) <= 0) return false;
  char tmp[65536];
  ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<std::size_t>(n));
  return true;
}

inline std::string ReadUntilClose(int fd) {
  std::string buf;
  while (ReadMore(fd, buf)) {
  }
  return buf;
}

/// Whether the peer has closed: the next read gives end of stream (or a reset).
inline bool PeerClosed(int fd) {
  std::string buf;
  return !ReadMore(fd, buf) && buf.empty();
}

struct Reply {
  bool ok = false;
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool chunked = false;
  bool has_length = false;

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

/// Reads one reply from `fd`, keeping surplus bytes in `pending`. With `head_only` (a reply
/// to HEAD) no body is read; without any framing the body runs to the end of the stream.
inline Reply ReadReply(int fd, std::string& pending, bool head_only = false) {
  Reply r;
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, pending)) return r;
  }
  std::string head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  r.status_line = head.substr(0, line_end);
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace(name, value);
  }
  int code = std::atoi(r.status_line.c_str() + 9);
  bool no_body = head_only || code == 204 || code == 304 || (code >= 100 && code < 200);
  r.has_length = r.Has("content-length");
  r.chunked = r.Get("transfer-encoding") == "chunked";
  if (no_body) {
  } else if (r.chunked) {
    for (;;) {
      std::size_t le;
      while ((le = pending.find("\r\n")) == std::string::npos) {
        if (!ReadMore(fd, pending)) return r;
      }
      std::size_t size = std::strtoul(pending.substr(0, le).c_str(), nullptr, 16);
      while (pending.size() < le + 2 + size + 2) {
        if (!ReadMore(fd, pending)) return r;
      }
      r.body += pending.substr(le + 2, size);
      pending.erase(0, le + 2 + size + 2);
      if (size == 0) break;
    }
  } else if (r.has_length) {
    std::size_t n = std::strtoul(r.Get("content-length").c_str(), nullptr, 10);
    while (pending.size() < n) {
      if (!ReadMore(fd, pending)) return r;
    }
    r.body = pending.substr(0, n);
    pending.erase(0, n);
  } else {
    while (ReadMore(fd, pending)) {
    }
    r.body = pending;
    pending.clear();
  }
  r.ok = true;
  return r;
}

}  // namespace vellum::http::testing
