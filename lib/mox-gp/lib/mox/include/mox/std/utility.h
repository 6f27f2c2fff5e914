#ifndef MOX_STD_UTILITY_H
#define MOX_STD_UTILITY_H

// Readable names of native types, for the type registry and diagnostics.

#include <string>
#include <typeinfo>

namespace mox {

// demangle()
//
// The readable form of a mangled symbol or type name; `name` unchanged when
// the platform's demangler cannot read it.
[[nodiscard]] std::string demangle(const std::string& name);

// The run-time type name of T exactly as the platform reports it (mangled).
template <typename T>
[[nodiscard]] std::string type_string_raw() {
  return typeid(T).name();
}

// The readable name of T, "float" for float.
template <typename T>
[[nodiscard]] std::string type_string() {
  return demangle(type_string_raw<T>());
}

}  // namespace mox

#endif
