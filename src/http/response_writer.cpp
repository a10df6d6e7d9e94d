#include "http/response_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "http/request.hpp"

namespace vellum::http {

std::uint64_t HeaderMap::NewVersion() {
  // Maps of every thread draw from one count, so that no two states ever share a version.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// Whether `a` and `b` hold the same bytes: the short texts of header fields are compared a
// word at a time where the call is, without a call to memcmp.
bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  const auto word = [](std::string_view s, std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (word(a, i) != word(b, i)) return false;
  }
  return word(a, n - 8) == word(b, n - 8);  // the last word, overlapping the one before
}

}  // namespace

// A slot keeps the texts of an earlier reply, and replies mostly repeat them: an equal text
// is kept as it is.
void HeaderMap::Keep(std::string& slot, std::string_view text) {
  if (SameText(slot, text)) return;
  slot.assign(text);
  version_ = NewVersion();
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
  std::span<Field> fields = active();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (EqualsIgnoreCase(it->first, name)) {
      Keep(it->second, value);
      auto end = std::remove_if(it + 1, fields.end(),
                                [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
      // Removing moves the later fields' texts into other slots.
      if (end != fields.end()) version_ = NewVersion();
      size_ = static_cast<std::size_t>(end - fields.begin());
      return;
    }
  }
  Add(name, value);
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  if (size_ == slots_.size()) {
    slots_.emplace_back(name, value);
    version_ = NewVersion();
  } else {
    Keep(slots_[size_].first, name);
    Keep(slots_[size_].second, value);
  }
  ++size_;
}

std::string_view HeaderMap::Get(std::string_view name) const {
  for (const Field& f : fields()) {
    if (EqualsIgnoreCase(f.first, name)) return f.second;
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  std::span<const Field> all = fields();
  return std::any_of(all.begin(), all.end(),
                     [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

void HeaderMap::Del(std::string_view name) {
  std::span<Field> fields = active();
  auto end = std::remove_if(fields.begin(), fields.end(),
                            [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  if (end != fields.end()) version_ = NewVersion();
  size_ = static_cast<std::size_t>(end - fields.begin());
}

std::size_t HeaderMap::RetainedBytes() const {
  std::size_t bytes = slots_.capacity() * sizeof(Field);
  for (const Field& f : slots_) bytes += f.first.capacity() + f.second.capacity();
  return bytes;
}

namespace {

class WriteErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vellum.http"; }
  std::string message(int value) const override {
    switch (static_cast<WriteError>(value)) {
      case WriteError::kBodyNotAllowed:
        return "http: request method or response status code does not allow body";
      case WriteError::kContentLengthExceeded:
        return "http: wrote more than the declared Content-Length";
      case WriteError::kShortFile:
        return "http: file ended before the requested length";
      case WriteError::kConnectionFailed:
        return "http: connection has failed";
    }
    return "http: unknown write error";
  }
};

}  // namespace

const std::error_category& WriteErrorCategory() {
  static const WriteErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(WriteError e) {
  return {static_cast<int>(e), WriteErrorCategory()};
}

}  // namespace vellum::http
