#pragma once

#include <cstddef>
#include <type_traits>

namespace vellum::pagetemplate {

// Templates may nest constructs, parentheses and calls a hundred thousand levels deep, and
// every stage walks them recursively: parsing, escaping, execution, copying, printing and
// freeing a tree. Each stage checks at every level that some stack is left, and continues on
// a fresh, large stack (a helper thread, while the caller waits) when it runs short, so that
// the depth of a template is bounded by memory, never by the stack of the calling thread.

/// The stack of a helper thread: address space, touched only as used.
inline constexpr std::size_t kFreshStackBytes = std::size_t{256} << 20;

/// Left below a frame before a stage moves to a fresh stack: far more than one level of any
/// stage takes, also with the sanitizers' larger frames.
inline constexpr std::size_t kStackReserve = std::size_t{1} << 20;

/// The lowest address of the calling thread's stack, or null when it cannot be told.
const char* StackLowEnd();

/// Bytes of stack left below the caller on this thread (very many when it cannot be told).
std::size_t StackLeft();

/// Runs `fn(arg)` on a helper thread with a stack of kFreshStackBytes and waits for it.
/// False, without running it, when no thread could be started.
bool RunOnFreshStack(void (*fn)(void*), void* arg);

/// Calls `f()` here when at least `reserve` bytes of stack are left, else on a fresh stack.
/// False, without calling it, when it needed a fresh stack and none could be had.
template <class F>
bool WithStackRoom(F&& f, std::size_t reserve = kStackReserve) {
  if (StackLeft() >= reserve) {
    f();
    return true;
  }
  using Fn = std::remove_reference_t<F>;
  return RunOnFreshStack([](void* p) { (*static_cast<Fn*>(p))(); }, &f);
}

/// WithStackRoom for a stage that checks at every level of a hot path: the stack's end is
/// looked up once, and again on each move to a fresh stack, so a check is one comparison.
class StackRoom {
 public:
  StackRoom() : low_(StackLowEnd()) {}

  /// True when at least `reserve` bytes are left below the caller.
  bool Roomy(std::size_t reserve) const {
    // A local's address rather than the frame's, which would make every caller keep a frame
    // pointer.
    const char probe = 0;
    const char* here = &probe;
    return low_ == nullptr || (here > low_ && static_cast<std::size_t>(here - low_) >= reserve);
  }

  /// Calls `f()` on a fresh stack and waits for it; false when none could be had.
  template <class F>
  bool RunFresh(F&& f) {
    const char* outer = low_;
    auto fresh = [&] {
      low_ = StackLowEnd();
      f();
    };
    using Fn = decltype(fresh);
    const bool ran = RunOnFreshStack([](void* p) { (*static_cast<Fn*>(p))(); }, &fresh);
    low_ = outer;
    return ran;
  }

 private:
  const char* low_;
};

}  // namespace vellum::pagetemplate
