/*
 * Makes plain text errors; both factories end in one immutable, shared message value.
 */
#include "text/error.hpp"

namespace vellum {
namespace {

class MessageError final : public ErrorValue {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error Error::Message(std::string text) {
  return Error(std::make_shared<const MessageError>(std::move(text)));
}

// The result is a failure even when inner is a success; its text is then just the prefix.
Error Error::Wrap(std::string_view prefix, const Error& inner) {
  std::string text(prefix);
  text += inner.Text();
  return Message(std::move(text));
}

}  // namespace vellum
