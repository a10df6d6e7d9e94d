/*
 * Resolves a request's method and path to a ready-to-run handler chain by scanning a flat list of
 * patterns. Add fills the list, Compose then wraps each handler in the layers, and Route picks an
 * entry through Find and returns pointers and views into the table. Compose has to follow the last
 * Add, because Add puts the bare handler back as the chain and may move entries that a Match
 * points into.
 */
#include "server/route_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "server/status_error.hpp"

namespace vellum::server {
namespace {

// OPTIONS is absent because AllowValue puts it first itself. A method outside this list can still
// be routed but does not appear in Allow.
constexpr std::array<std::string_view, 10> kAllowOrder = {
    "CONNECT", "DELETE", "GET", "HEAD", "PATCH", "POST", "PROPFIND", "PUT", "TRACE", "REPORT"};

// Whether the `n` bytes at `a` and at `b` are equal. Patterns and methods are short: they are
// compared as a few overlapping words, without a library call or a loop per byte.
template <typename Word>
bool SameWordsAt(const char* a, const char* b, std::size_t n) {
  // Needs sizeof(Word) <= n <= 2 * sizeof(Word), so that the first and last word together cover
  // every byte: for n = 5 and 4-byte words, bytes 0-3 and 1-4. memcpy permits unaligned addresses.
  Word x0;
  Word y0;
  Word x1;
  Word y1;
  std::memcpy(&x0, a, sizeof(Word));
  std::memcpy(&y0, b, sizeof(Word));
  std::memcpy(&x1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y1, b + n - sizeof(Word), sizeof(Word));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

bool SameBytesAt(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    // Stops before the final word, which the return compares from the end: n = 20 checks bytes 0-7
    // and 8-15 here, then 12-19.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!SameWordsAt<std::uint64_t>(a + i, b + i, 8)) return false;
    }
    return SameWordsAt<std::uint64_t>(a + n - 8, b + n - 8, 8);
  }
  if (n >= 4) return SameWordsAt<std::uint32_t>(a, b, n);
  if (n >= 2) return SameWordsAt<std::uint16_t>(a, b, n);
  // Testing n first avoids reading a byte of an empty string, such as the prefix of the pattern
  // "*".
  return n == 0 || *a == *b;
}

// Whether `s` begins with `prefix`.
bool BeginsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameBytesAt(s.data(), prefix.data(), prefix.size());
}

bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytesAt(a.data(), b.data(), a.size());
}

RouteHandler Wrap(const RouteHandler& handler, const std::vector<RequestLayer>& layers) {
  RouteHandler chain = handler;
  // Wrapping starts with the last layer, so layers A, B give A(B(handler)).
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) chain = (*it)(std::move(chain));
  return chain;
}

}  // namespace

asio::awaitable<Error> UnroutedHandler(RequestContext&) { co_return NotFoundError(); }

asio::awaitable<Error> WrongMethodHandler(RequestContext& context) {
  // Route only returns the Allow value in its Match; it has to be in the store before this handler
  // runs, or the reply carries no Allow header.
  if (std::optional<std::string> allow = context.StoreGet(kAllowStoreKey);
      allow && !allow->empty()) {
    context.response.Header().Set("Allow", *allow);
  }
  co_return MethodNotAllowedError();
}

asio::awaitable<Error> OptionsReplyHandler(RequestContext& context, std::string_view allow) {
  context.response.Header().Add("Allow", allow);
  context.response.WriteStatus(204);
  co_return Error();
}

std::string AllowValue(const std::vector<std::string>& methods) {
  std::string allow = "OPTIONS";
  for (std::string_view method : kAllowOrder) {
    if (std::find(methods.begin(), methods.end(), method) != methods.end()) {
      allow += ", ";
      allow += method;
    }
  }
  return allow;
}

RouteTable::RouteTable() : unrouted_(UnroutedHandler), wrong_method_(WrongMethodHandler) {
  unrouted_chain_ = unrouted_;
  wrong_method_chain_ = wrong_method_;
}

void RouteTable::Add(std::string_view method, std::string_view pattern, RouteHandler handler) {
  auto entry = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.pattern == pattern; });
  if (entry == entries_.end()) {
    Entry e;
    e.pattern = std::string(pattern);
    e.wildcard = pattern.ends_with('*');
    e.prefix = std::string(e.wildcard ? pattern.substr(0, pattern.size() - 1) : pattern);
    entries_.push_back(std::move(e));
    // push_back may reallocate, so the iterator is taken afresh.
    entry = entries_.end() - 1;
  }
  auto slot = std::find_if(entry->methods.begin(), entry->methods.end(),
                           [&](const MethodHandler& m) { return m.method == method; });
  if (slot == entry->methods.end()) {
    entry->methods.push_back({std::string(method), handler, handler});
  } else {
    slot->handler = handler;
    slot->chain = std::move(handler);
  }
  std::vector<std::string> methods;
  for (const MethodHandler& m : entry->methods) methods.push_back(m.method);
  entry->allow = AllowValue(methods);
  // The closure owns its copy of the text and the coroutine only views it, so the handler must
  // outlive the coroutine it returns.
  entry->options = [allow = entry->allow](RequestContext& context) {
    return OptionsReplyHandler(context, allow);
  };
  entry->options_chain = entry->options;
}

void RouteTable::Compose(const std::vector<RequestLayer>& layers) {
  for (Entry& entry : entries_) {
    // Starts from the bare handler, not the old chain, so composing again replaces the layers
    // instead of stacking them.
    for (MethodHandler& m : entry.methods) m.chain = Wrap(m.handler, layers);
    entry.options_chain = Wrap(entry.options, layers);
  }
  unrouted_chain_ = Wrap(unrouted_, layers);
  wrong_method_chain_ = Wrap(wrong_method_, layers);
}

const RouteTable::Entry* RouteTable::Find(std::string_view path, std::string_view& rest) const {
  // A pattern that names the whole path wins; among prefixes, the longest.
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    if (!entry.wildcard) {
      if (SameBytes(path, entry.prefix)) {
        rest = {};
        return &entry;
      }
    } else if (BeginsWith(path, entry.prefix) &&
               (best == nullptr || entry.prefix.size() > best->prefix.size())) {
      best = &entry;
    }
  }
  if (best != nullptr) rest = path.substr(best->prefix.size());
  return best;
}

RouteTable::Match RouteTable::Route(std::string_view method, std::string_view path) const {
  Match match;
  std::string_view rest;
  // The pattern is settled before the method is looked at: if the longest match lacks the method,
  // a shorter wildcard that has it is not tried.
  const Entry* entry = Find(path, rest);
  if (entry == nullptr) {
    match.handler = &unrouted_;
    match.chain = &unrouted_chain_;
    return match;
  }
  match.pattern = entry->pattern;
  // Runs before the OPTIONS case below, so a handler registered for OPTIONS takes precedence over
  // the generated reply.
  for (const MethodHandler& m : entry->methods) {
    if (SameBytes(m.method, method)) {
      match.kind = Kind::kRoute;
      match.handler = &m.handler;
      match.chain = &m.chain;
      match.captured = entry->wildcard;
      match.wildcard = rest;
      return match;
    }
  }
  match.allow = entry->allow;
  if (method == "OPTIONS") {
    match.kind = Kind::kOptions;
    match.handler = &entry->options;
    match.chain = &entry->options_chain;
  } else {
    match.kind = Kind::kWrongMethod;
    match.handler = &wrong_method_;
    match.chain = &wrong_method_chain_;
  }
  return match;
}

std::size_t RouteTable::max_params() const {
  for (const Entry& entry : entries_) {
    if (entry.wildcard) return 1;
  }
  return 0;
}

}  // namespace vellum::server
