#ifndef MOX_SR_JSON_VALUES_H
#define MOX_SR_JSON_VALUES_H

// Strict reading of the numbers of the files mox-sr reads back (model.json,
// a checkpoint's state): nlohmann's get<int>() converts a number of any kind,
// so that 1.9 reads as 1 and 3e22 is undefined behaviour. integer_at() takes
// only a JSON integer within the range of its type. JSON has no infinity,
// which nlohmann writes as null: real_json() and real_at() keep it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace mox::sr {

// A value of a file that is not what its reader needs.
class bad_json_value : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// integer_at()
//
// The integer `json` holds at `key` (an object's member name, or an array's
// index), as a T. Throws nlohmann's out_of_range without it, and
// bad_json_value, naming `key` and T's range, for a value that is not a JSON
// integer (a fraction, an exponent form, a string) or lies outside T's range.
template <typename T, typename Json, typename Key>
[[nodiscard]] T integer_at(const Json& json, const Key& key) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  const Json& value = json.at(key);
  const auto refuse = [&] {
    std::string name;
    if constexpr (std::is_integral_v<Key>)
      name = "item " + std::to_string(key);
    else
      name = "\"" + std::string(key) + "\"";
    std::string shown = value.dump();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    return bad_json_value(name + " is " + shown + ", not an integer from " +
                          std::to_string(std::numeric_limits<T>::min()) + " to " +
                          std::to_string(std::numeric_limits<T>::max()));
  };
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if (number > static_cast<std::make_unsigned_t<T>>(std::numeric_limits<T>::max())) throw refuse();
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) throw refuse();
    } else if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
      throw refuse();
    }
    return static_cast<T>(number);
  }
  throw refuse();
}

// A double as JSON, which has no infinity or NaN: those as the strings
// "inf", "-inf" and "nan", which real_at() reads back.
template <typename Json>
[[nodiscard]] Json real_json(double value) {
  if (std::isfinite(value)) return Json(value);
  return Json(std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
}

// real_at()
//
// The number `json` holds at `key`, written by real_json(). Throws
// nlohmann's out_of_range without it, and bad_json_value for anything else.
template <typename Json, typename Key>
[[nodiscard]] double real_at(const Json& json, const Key& key) {
  const Json& value = json.at(key);
  if (value.is_number()) return value.template get<double>();
  if (value == "inf") return std::numeric_limits<double>::infinity();
  if (value == "-inf") return -std::numeric_limits<double>::infinity();
  if (value == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::string shown = value.dump();
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  throw bad_json_value(shown + " is not a number");
}

}  // namespace mox::sr

#endif
