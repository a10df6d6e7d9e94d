#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellum::http {

/// The response header fields, in insertion order; names compare case-insensitively.
class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;

  HeaderMap() = default;
  // A copy holds the same fields in storage of its own, under a version of its own.
  HeaderMap(const HeaderMap& other)
      : slots_(other.slots_), size_(other.size_), name_marks_(other.name_marks_) {}
  HeaderMap& operator=(const HeaderMap& other) {
    if (this != &other) *this = HeaderMap(other);
    return *this;
  }
  // A move hands the fields and their storage over; the moved-from map is empty, as after
  // Clear, and holds no kept slots.
  HeaderMap(HeaderMap&& other) noexcept
      : slots_(std::exchange(other.slots_, {})),
        size_(std::exchange(other.size_, 0)),
        name_marks_(std::exchange(other.name_marks_, 0)),
        version_(std::exchange(other.version_, NewVersion())),
        retained_version_(other.retained_version_),
        retained_bytes_(other.retained_bytes_) {}
  HeaderMap& operator=(HeaderMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::exchange(other.slots_, {});
      size_ = std::exchange(other.size_, 0);
      name_marks_ = std::exchange(other.name_marks_, 0);
      version_ = std::exchange(other.version_, NewVersion());
      retained_version_ = other.retained_version_;
      retained_bytes_ = other.retained_bytes_;
    }
    return *this;
  }

  /// Replaces every field of that name with one field.
  void Set(std::string_view name, std::string_view value) {
    // A reply mostly sets names it has not set yet, which the marks of its names rule out.
    const std::uint64_t mark = NameMark(name);
    if ((name_marks_ & mark) == 0) {
      Append(name, value, mark);
    } else {
      Replace(name, value);
    }
  }
  void Add(std::string_view name, std::string_view value) { Append(name, value, NameMark(name)); }
  /// The first value of that name; empty when absent.
  std::string_view Get(std::string_view name) const {
    if ((name_marks_ & NameMark(name)) == 0) return {};
    const std::size_t at = IndexOf(name);
    return at == size_ ? std::string_view() : std::string_view(slots_[at].second);
  }
  bool Has(std::string_view name) const {
    return (name_marks_ & NameMark(name)) != 0 && IndexOf(name) != size_;
  }
  void Del(std::string_view name);
  /// Empties the map; the fields' strings keep their storage for the next reply.
  void Clear() {
    size_ = 0;
    name_marks_ = 0;
  }

  std::span<const Field> fields() const { return {slots_.data(), size_}; }
  /// Names the texts the map's slots hold: it changes whenever one of them is rewritten, and
  /// never comes back. Equal versions and sizes mean equal fields, so that what was built
  /// from them can be used again; a reply that sets the fields of the one before (the usual
  /// case, the slots keeping equal texts) leaves the version as it was.
  std::uint64_t version() const { return version_; }
  /// Bytes held by the fields' strings, in use or kept for reuse.
  std::size_t RetainedBytes() const;

 private:
  std::span<Field> active() { return {slots_.data(), size_}; }

  // A version no map has had yet.
  static std::uint64_t NewVersion() noexcept;
  // Keeps `text` in `slot`, rewriting it (and so the version) only when it differs.
  void Keep(std::string& slot, std::string_view text);
  void Rewrite(std::string& slot, std::string_view text);
  // Adds a field after the others, in a kept slot when there is one; `mark` is NameMark(name).
  void Append(std::string_view name, std::string_view value, std::uint64_t mark);
  void AppendOther(std::string_view name, std::string_view value, std::uint64_t mark);
  // Set for a name that may be present.
  void Replace(std::string_view name, std::string_view value);
  // The index of the first field named `name`, or size_ when there is none.
  std::size_t IndexOf(std::string_view name) const;
  // Drops the fields named `name` from index `from` on.
  void DropFrom(std::size_t from, std::string_view name);
  // One bit of 64 for `name`, the same for names that differ only in case: from the length and
  // the last byte, since many names share their first bytes ("Content-", "X-").
  static std::uint64_t NameMark(std::string_view name) {
    if (name.empty()) return 1;
    const unsigned last = static_cast<unsigned char>(name.back()) | 0x20U;
    return std::uint64_t{1} << ((name.size() * 7 + last) % 64);
  }

  // Slots [0, size_) are the fields; the rest are kept strings awaiting reuse.
  std::vector<Field> slots_;
  std::size_t size_ = 0;
  // The NameMark of every field's name (and perhaps of names removed since the last Clear):
  // a name whose mark is missing is absent without a look at the fields.
  std::uint64_t name_marks_ = 0;
  std::uint64_t version_ = NewVersion();
  // RetainedBytes as of the version it names.
  mutable std::uint64_t retained_version_ = 0;
  mutable std::size_t retained_bytes_ = 0;
};

}  // namespace vellum::http
