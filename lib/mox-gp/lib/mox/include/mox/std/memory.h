#ifndef MOX_STD_MEMORY_H
#define MOX_STD_MEMORY_H

// expanding_buffer: a growable array indexed by dense ids that never reports an
// index out of range; an index never assigned reads as a default value.

#include <cstddef>
#include <memory>
#include <utility>

#include <mox/std/memory_util.h>

namespace mox {

template <typename T>
class expanding_buffer {
 public:
  expanding_buffer() = default;
  expanding_buffer(expanding_buffer&& other) noexcept
      : buffer_(std::move(other.buffer_)), size_(std::exchange(other.size_, 0)) {}
  expanding_buffer& operator=(expanding_buffer&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  expanding_buffer(const expanding_buffer&) = delete;
  expanding_buffer& operator=(const expanding_buffer&) = delete;

  // operator[]()
  //
  // The slot at `index`, growing the buffer first when `index` is not below
  // the capacity. Growth moves elements and is not safe against concurrent
  // readers; reads below the capacity are.
  T& operator[](std::size_t index) {
    if (index >= size_) expand(index);
    return buffer_[index];
  }

  // The capacity: every slot below it holds a constructed T.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] T* data() noexcept { return buffer_.get(); }
  [[nodiscard]] const T* data() const noexcept { return buffer_.get(); }
  [[nodiscard]] T* begin() noexcept { return buffer_.get(); }
  [[nodiscard]] T* end() noexcept { return buffer_.get() + size_; }
  [[nodiscard]] const T* begin() const noexcept { return buffer_.get(); }
  [[nodiscard]] const T* end() const noexcept { return buffer_.get() + size_; }

 private:
  void expand(std::size_t index) {
    const std::size_t n = size_ > index ? size_ : index;
    const std::size_t capacity = mem::next_byte_allocation(n, 8192, 16);
    auto grown = std::make_unique<T[]>(capacity);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = std::move(buffer_[i]);
    buffer_ = std::move(grown);
    size_ = capacity;
  }

  std::unique_ptr<T[]> buffer_;
  std::size_t size_ = 0;
};

}  // namespace mox

#endif
