#include "http/header_map.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "text/ascii.hpp"

namespace vellum::http {

using text::EqualsIgnoreCase;

std::uint64_t HeaderMap::NewVersion() noexcept {
  // Maps of every thread draw from one count, so that no two states ever share a version.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

template <typename Word>
Word Load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether `a` and `b` of `n` bytes each hold the same bytes. The short texts of header fields
// are compared where the call is, without a call to memcmp: as two words of the widest size
// that fits, which overlap when `n` is not twice that size, or eight bytes at a time.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (Load<std::uint64_t>(a + i) != Load<std::uint64_t>(b + i)) return false;
    }
    return Load<std::uint64_t>(a + n - 8) == Load<std::uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return Load<std::uint32_t>(a) == Load<std::uint32_t>(b) &&
           Load<std::uint32_t>(a + n - 4) == Load<std::uint32_t>(b + n - 4);
  }
  if (n >= 2) {
    return Load<std::uint16_t>(a) == Load<std::uint16_t>(b) &&
           Load<std::uint16_t>(a + n - 2) == Load<std::uint16_t>(b + n - 2);
  }
  return n == 0 || *a == *b;
}

inline bool SameText(const std::string& slot, std::string_view text) {
  return slot.size() == text.size() && SameBytes(slot.data(), text.data(), text.size());
}

}  // namespace

// A slot keeps the texts of an earlier reply, and replies mostly repeat them: an equal text
// is kept as it is.
inline void HeaderMap::Keep(std::string& slot, std::string_view text) {
  if (!SameText(slot, text)) Rewrite(slot, text);
}

void HeaderMap::Rewrite(std::string& slot, std::string_view text) {
  slot.assign(text);
  version_ = NewVersion();
}

std::size_t HeaderMap::IndexOf(std::string_view name) const {
  if ((name_marks_ & NameMark(name)) == 0) return size_;
  for (std::size_t i = 0; i < size_; ++i) {
    if (EqualsIgnoreCase(slots_[i].first, name)) return i;
  }
  return size_;
}

void HeaderMap::DropFrom(std::size_t from, std::string_view name) {
  std::span<Field> fields = active();
  auto end = std::remove_if(fields.begin() + static_cast<std::ptrdiff_t>(from), fields.end(),
                            [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  // Removing moves the later fields' texts into other slots.
  if (end != fields.end()) version_ = NewVersion();
  size_ = static_cast<std::size_t>(end - fields.begin());
}

void HeaderMap::Append(std::string_view name, std::string_view value, std::uint64_t mark) {
  // The usual case, a kept slot that holds these very texts, calls nothing.
  if (size_ < slots_.size()) {
    const Field& slot = slots_[size_];
    if (SameText(slot.first, name) && SameText(slot.second, value)) {
      ++size_;
      name_marks_ |= mark;
      return;
    }
  }
  AppendOther(name, value, mark);
}

void HeaderMap::AppendOther(std::string_view name, std::string_view value, std::uint64_t mark) {
  if (size_ < slots_.size()) {
    Field& slot = slots_[size_];
    Keep(slot.first, name);
    Keep(slot.second, value);
  } else {
    slots_.emplace_back(name, value);
    version_ = NewVersion();
  }
  ++size_;
  name_marks_ |= mark;
}

void HeaderMap::Replace(std::string_view name, std::string_view value) {
  const std::size_t at = IndexOf(name);
  if (at == size_) {
    Append(name, value, NameMark(name));
    return;
  }
  Keep(slots_[at].second, value);
  DropFrom(at + 1, name);
}

void HeaderMap::Del(std::string_view name) {
  const std::size_t at = IndexOf(name);
  if (at != size_) DropFrom(at, name);
}

std::size_t HeaderMap::RetainedBytes() const {
  // Storage changes only where a text is rewritten or a slot added, which also changes the
  // version.
  if (retained_version_ != version_) {
    std::size_t bytes = slots_.capacity() * sizeof(Field);
    for (const Field& f : slots_) bytes += f.first.capacity() + f.second.capacity();
    retained_bytes_ = bytes;
    retained_version_ = version_;
  }
  return retained_bytes_;
}

}  // namespace vellum::http
