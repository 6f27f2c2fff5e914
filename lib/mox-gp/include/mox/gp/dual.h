#ifndef MOX_GP_DUAL_H
#define MOX_GP_DUAL_H

// dual: a value with its derivative along one direction, in double
// precision, for forward-mode differentiation of a client's own arithmetic,
// such as the residual function of literal optimisation: written once for a
// generic number type, the same code then yields the value and its
// derivative.

namespace mox::gp {

struct dual {
  double value = 0;
  double derivative = 0;

  // A constant converts implicitly, with derivative 0.
  constexpr dual(double value = 0, double derivative = 0) noexcept : value(value), derivative(derivative) {}

  // The arithmetic, by the rules of derivatives of sums, products and
  // quotients.
  friend constexpr dual operator+(dual a, dual b) noexcept { return {a.value + b.value, a.derivative + b.derivative}; }
  friend constexpr dual operator-(dual a, dual b) noexcept { return {a.value - b.value, a.derivative - b.derivative}; }
  friend constexpr dual operator-(dual a) noexcept { return {-a.value, -a.derivative}; }
  friend constexpr dual operator*(dual a, dual b) noexcept {
    return {a.value * b.value, a.derivative * b.value + a.value * b.derivative};
  }
  friend constexpr dual operator/(dual a, dual b) noexcept {
    const double quotient = a.value / b.value;
    return {quotient, (a.derivative - quotient * b.derivative) / b.value};
  }
};

}  // namespace mox::gp

#endif
