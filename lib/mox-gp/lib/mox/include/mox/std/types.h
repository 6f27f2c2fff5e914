#ifndef MOX_STD_TYPES_H
#define MOX_STD_TYPES_H

// integer_type: a strongly typed integer. Derive from it to get number kinds
// (type ids, operator ids) that cannot be mixed up with each other.

#include <cstdint>

namespace mox {

template <typename T>
struct integer_type {
  T id;

  constexpr integer_type() : id(0) {}
  constexpr integer_type(T value) : id(value) {}  // NOLINT: implicit by design

  constexpr operator T() const { return id; }  // NOLINT: implicit by design

  friend constexpr bool operator==(const integer_type& a, const integer_type& b) { return a.id == b.id; }
};

}  // namespace mox

#endif
