#ifndef MOX_SR_TEXT_H
#define MOX_SR_TEXT_H

// The small text forms that messages, reports and options share: numbers
// that read back exactly, and comma-separated lists.

#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

// The shortest text that reads back as `value`.
[[nodiscard]] std::string shortest(double value);

// The items of `list`, separated by `separator`.
template <typename Items>
[[nodiscard]] std::string joined(const Items& list, std::string_view separator) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// `text` in single quotes, as messages name columns, operators and formulas.
[[nodiscard]] std::string in_quotes(std::string_view text);

// The non-empty items of the comma-separated `list`, in order.
[[nodiscard]] std::vector<std::string> split_list(std::string_view list);

}  // namespace mox::sr

#endif
