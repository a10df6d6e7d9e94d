#include "pagetemplate/syntax/stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace vellum::pagetemplate {
namespace {

// The lowest address of the calling thread's stack, found once per thread.
const char* StackLimit() {
  thread_local const char* limit = [] {
    const char* low = nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = static_cast<const char*>(addr);
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return limit;
}

struct Job {
  void (*fn)(void*);
  void* arg;
};

void* RunJob(void* p) {
  auto* job = static_cast<Job*>(p);
  job->fn(job->arg);
  return nullptr;
}

}  // namespace

std::size_t StackLeft() {
  const char* limit = StackLimit();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (limit == nullptr) return SIZE_MAX;
  return here <= limit ? 0 : static_cast<std::size_t>(here - limit);
}

bool RunOnFreshStack(void (*fn)(void*), void* arg) {
  Job job{fn, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kFreshStackBytes) == 0 &&
                       pthread_create(&thread, &attr, &RunJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace vellum::pagetemplate
