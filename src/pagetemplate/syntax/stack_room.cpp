/*
 * Measures how much of the calling thread's stack is left and runs a function on a larger stack
 * when asked. StackLeft subtracts the thread's cached low end from the current frame address,
 * which works because the stack grows downwards.
 */
#include "pagetemplate/syntax/stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace vellum::pagetemplate {
namespace {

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

const char* StackLowEnd() {
  // Found once per thread.
  thread_local const char* low = [] {
    const char* found = nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) found = static_cast<const char*>(addr);
      pthread_attr_destroy(&attr);
    }
    return found;
  }();
  return low;
}

std::size_t StackLeft() {
  const char* low = StackLowEnd();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // An unknown low end counts as endless room, so a caller's check passes and it stays on its own
  // stack.
  if (low == nullptr) return SIZE_MAX;
  return here <= low ? 0 : static_cast<std::size_t>(here - low);
}

bool RunOnFreshStack(void (*fn)(void*), void* arg) {
  // The job may live in this frame because the join below outlasts the helper's use of it.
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
