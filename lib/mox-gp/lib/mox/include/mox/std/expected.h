#ifndef MOX_STD_EXPECTED_H
#define MOX_STD_EXPECTED_H

// expected<T, E>: holds either a value or the error that prevented it. Used
// where a failure is an ordinary outcome (crossover, the template engine).

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace mox {

// unexpected<E> marks an error when constructing an expected.
template <typename E>
struct unexpected {
  E e;

  constexpr explicit unexpected(E error) : e(std::move(error)) {}
};

template <typename E>
unexpected(E) -> unexpected<E>;

// Thrown by expected::value() when the holder carries an error.
template <typename E>
class bad_expected_access : public std::exception {
 public:
  explicit bad_expected_access(E error) : error_(std::move(error)) {}

  [[nodiscard]] const char* what() const noexcept override { return "mox::expected does not contain a value!"; }
  [[nodiscard]] const E& error() const noexcept { return error_; }

 private:
  E error_;
};

template <typename T, typename E>
class expected {
 public:
  // Never chosen for another expected: a T such as bool could otherwise be built from its explicit operator bool
  // when a copy or move binds better here than to the copy and move constructors.
  template <typename U = T, typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, expected> &&
                                                        std::is_constructible_v<T, U&&>>>
  constexpr expected(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit
  template <typename G>
  constexpr expected(const unexpected<G>& error) : data_(std::in_place_index<1>, error.e) {}  // NOLINT: implicit
  template <typename G>
  constexpr expected(unexpected<G>&& error) : data_(std::in_place_index<1>, std::move(error.e)) {}  // NOLINT

  [[nodiscard]] constexpr bool has_value() const noexcept { return data_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // value()
  //
  // The held value; throws bad_expected_access<E> when the holder has an error.
  constexpr T& value() & {
    check();
    return std::get<0>(data_);
  }
  constexpr const T& value() const& {
    check();
    return std::get<0>(data_);
  }
  constexpr T&& value() && {
    check();
    return std::get<0>(std::move(data_));
  }

  // The error; only meaningful when has_value() is false.
  constexpr E& error() & { return std::get<1>(data_); }
  constexpr const E& error() const& { return std::get<1>(data_); }

  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

 private:
  constexpr void check() const {
    if (!has_value()) throw bad_expected_access<E>(std::get<1>(data_));
  }

  std::variant<T, E> data_;
};

}  // namespace mox

#endif
