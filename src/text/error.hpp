#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace vellum {

/// The value behind a failed `Error`. Subclass it for errors that callers must recognise
/// by type (such as a status error); plain errors carry only a message.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  /// The error's text, as logs and messages print it.
  virtual std::string Text() const = 0;
};

/// An error as a value: empty means success. Cheap to copy (one shared pointer).
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  /// A plain error with the given text.
  static Error Message(std::string text);
  /// An error whose text is `prefix` + inner's text; it is not `As` the inner's type.
  static Error Wrap(std::string_view prefix, const Error& inner);

  /// True when this holds a failure.
  explicit operator bool() const noexcept { return value_ != nullptr; }
  bool ok() const noexcept { return value_ == nullptr; }

  /// The failure's text; empty for success.
  std::string Text() const { return value_ ? value_->Text() : std::string(); }

  /// The failure as a `T`, or null when it is none (or success).
  template <class T>
  const T* As() const noexcept {
    // A final type is told by its type alone, which costs less than a cast's search.
    if constexpr (std::is_final_v<T>) {
      const ErrorValue* value = value_.get();
      if (value == nullptr || typeid(*value) != typeid(T)) return nullptr;
      return static_cast<const T*>(value);
    } else {
      return dynamic_cast<const T*>(value_.get());
    }
  }

  const std::shared_ptr<const ErrorValue>& value() const noexcept { return value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

}  // namespace vellum
