#ifndef MOX_STD_HASHMAP_H
#define MOX_STD_HASHMAP_H

// hashmap_t / hashset_t: the library's flat (open-addressing) hash containers.
// String keys hash and compare transparently, so a std::string key accepts
// std::string_view look-ups; other keys use the standard hash.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace mox {
namespace detail {

struct string_view_hash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

struct string_view_equal {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

template <typename K>
inline constexpr bool is_string_key = std::is_same_v<K, std::string> || std::is_same_v<K, std::string_view>;

template <typename K>
using key_hash = std::conditional_t<is_string_key<K>, string_view_hash, std::hash<K>>;
template <typename K>
using key_equal = std::conditional_t<is_string_key<K>, string_view_equal, std::equal_to<K>>;

}  // namespace detail

template <typename K, typename V>
using hashmap_t = absl::flat_hash_map<K, V, detail::key_hash<K>, detail::key_equal<K>>;

template <typename T>
using hashset_t = absl::flat_hash_set<T, detail::key_hash<T>, detail::key_equal<T>>;

}  // namespace mox

#endif
