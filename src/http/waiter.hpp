#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vellum::http {

/// A function of any type to run once later, called through a plain function pointer: a
/// waiter may run while the process has no descriptor to spare, and runtime type checks of a
/// sanitized build would need one. A function no larger than a pointer (what an idle
/// connection and a waiting coroutine leave) is kept in place, so that waiting allocates
/// nothing; a larger one goes to the heap. A function that takes an error code (a completion
/// handler) is called with none.
class Waiter {
 public:
  Waiter() = default;
  template <typename Function>
  requires(!std::is_same_v<std::decay_t<Function>, Waiter>) explicit Waiter(Function f) {
    Set(std::move(f));
  }
  Waiter(Waiter&& other) noexcept { Take(other); }
  Waiter& operator=(Waiter&& other) noexcept {
    if (this != &other) {
      Waiter old(std::move(*this));  // goes after the new one is in place
      Take(other);
    }
    return *this;
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() { Reset(); }

  /// Whether a function of this type is kept in place, so that waiting allocates nothing.
  template <typename Function>
  static constexpr bool kKeptInPlace =
      sizeof(Function) <= sizeof(void*) &&
      alignof(Function) <= alignof(void*) && std::is_nothrow_move_constructible_v<Function>;

  template <typename Function>
  void Set(Function f) {
    Waiter next;
    if constexpr (kKeptInPlace<Function>) {
      new (next.storage_) Function(std::move(f));
      next.manage_ = &ManageInPlace<Function>;
    } else {
      new (next.storage_) Function*(new Function(std::move(f)));
      next.manage_ = &ManageOnHeap<Function>;
    }
    *this = std::move(next);
  }
  explicit operator bool() const { return manage_ != nullptr; }
  /// Destroys the function without running it.
  void Reset() {
    if (manage_ == nullptr) return;
    Manage manage = manage_;
    manage_ = nullptr;
    manage(Action::kDestroy, storage_, nullptr);
  }
  /// Calls the function once; it stays until the waiter is reset or destroyed.
  void Run() { manage_(Action::kRun, storage_, nullptr); }

 private:
  enum class Action { kRun, kMove, kDestroy };
  using Manage = void (*)(Action, unsigned char* storage, unsigned char* to);

  template <typename Function>
  static void Call(Function& f) {
    if constexpr (std::is_invocable_v<Function&&, std::error_code>) {
      std::move(f)(std::error_code());
    } else {
      f();
    }
  }
  template <typename Function>
  static void ManageInPlace(Action action, unsigned char* storage, unsigned char* to) {
    Function* f = std::launder(reinterpret_cast<Function*>(storage));
    switch (action) {
      case Action::kRun:
        Call(*f);
        break;
      case Action::kMove:
        new (to) Function(std::move(*f));
        f->~Function();
        break;
      case Action::kDestroy:
        f->~Function();
        break;
    }
  }
  template <typename Function>
  static void ManageOnHeap(Action action, unsigned char* storage, unsigned char* to) {
    Function* f = *std::launder(reinterpret_cast<Function**>(storage));
    switch (action) {
      case Action::kRun:
        Call(*f);
        break;
      case Action::kMove:
        new (to) Function*(f);
        break;
      case Action::kDestroy:
        delete f;
        break;
    }
  }
  void Take(Waiter& other) {
    if (other.manage_ == nullptr) return;
    other.manage_(Action::kMove, other.storage_, storage_);
    manage_ = other.manage_;
    other.manage_ = nullptr;
  }

  Manage manage_ = nullptr;
  alignas(void*) unsigned char storage_[sizeof(void*)];
};

}  // namespace vellum::http
