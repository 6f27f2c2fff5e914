#ifndef MOX_STD_RANGES_H
#define MOX_STD_RANGES_H

// range(begin, end): the integers from begin up to end - 1, or from begin - 1
// down to end when end < begin. enumerate(container): (index, element) pairs.

#include <cstddef>
#include <iterator>
#include <utility>

namespace mox {

template <typename T>
class range {
 public:
  class range_itr {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    constexpr range_itr(T current, bool forward) : current(current), forward(forward) {}

    constexpr T operator*() const { return current; }
    constexpr range_itr& operator++() {
      if (forward)
        ++current;
      else
        --current;
      return *this;
    }
    constexpr range_itr operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    friend constexpr bool operator==(const range_itr& a, const range_itr& b) { return a.current == b.current; }

   private:
    T current;
    bool forward;
  };

  // A reversed range is stored shifted down by `offset` (1), so that it runs
  // from begin - 1 down to end inclusive and stops one step past end.
  constexpr range(T begin, T end)
      : _begin(end < begin ? begin - 1 : begin), _end(end < begin ? end - 1 : end), offset(end < begin ? 1 : 0) {}

  [[nodiscard]] constexpr range_itr begin() const { return range_itr(_begin, offset == 0); }
  [[nodiscard]] constexpr range_itr end() const { return range_itr(_end, offset == 0); }

 private:
  T _begin;
  T _end;
  T offset;
};

template <typename Container>
class enumerate {
  using inner_iterator = decltype(std::begin(std::declval<Container&>()));

 public:
  class iterator {
   public:
    iterator(std::size_t index, inner_iterator it) : index_(index), it_(it) {}

    auto operator*() const { return std::pair<std::size_t, decltype(*it_)>(index_, *it_); }
    iterator& operator++() {
      ++index_;
      ++it_;
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

   private:
    std::size_t index_;
    inner_iterator it_;
  };

  explicit enumerate(Container& container) : container_(container) {}

  [[nodiscard]] iterator begin() const { return iterator(0, std::begin(container_)); }
  [[nodiscard]] iterator end() const { return iterator(0, std::end(container_)); }

 private:
  Container& container_;
};

template <typename Container>
enumerate(Container&) -> enumerate<Container>;

}  // namespace mox

#endif
