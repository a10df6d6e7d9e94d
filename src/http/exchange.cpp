#include "http/exchange.hpp"

namespace vellum::http {

Exchange::Exchange()
    : data(std::make_unique_for_overwrite<char[]>(kInitialInput)), capacity(kInitialInput) {}

void Exchange::ReleaseLargeStorage() {
  // Swapped out, since assigning an empty value would keep the capacity.
  if (request.decoded_path_storage.capacity() > 1024) {
    std::string().swap(request.decoded_path_storage);
    request.path = {};
  }
  // Header strings are kept for the next reply, unless a large one would stay pinned.
  if (header.RetainedBytes() > 4096) header = HeaderMap();
}

ExchangePool::~ExchangePool() {
  for (Exchange* e : free_) delete e;
}

Exchange* ExchangePool::Acquire() {
  if (free_.empty()) return new Exchange();
  Exchange* e = free_.back();
  free_.pop_back();
  return e;
}

void ExchangePool::Release(Exchange* e) {
  if (free_.size() >= kMaxPooled) {
    delete e;
    return;
  }
  // Buffers grown by one large request shrink back before the next user.
  if (e->capacity != kInitialInput) {
    e->data = std::make_unique_for_overwrite<char[]>(kInitialInput);
    e->capacity = kInitialInput;
  }
  e->begin = e->end = e->next_begin = 0;
  e->ReleaseLargeStorage();
  e->request.Clear();
  if (e->head.capacity() > 4096) std::string().swap(e->head);
  if (e->queued.capacity() > 4096) std::string().swap(e->queued);
  if (e->head_prefix.text.capacity() > 4096) e->head_prefix = Exchange::HeadPrefix();
  std::string().swap(e->leftover);
  e->header.Clear();
  free_.push_back(e);
}

ExchangePool& ExchangePool::OfThisThread() {
  thread_local ExchangePool pool;
  return pool;
}

}  // namespace vellum::http
