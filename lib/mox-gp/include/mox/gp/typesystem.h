#ifndef MOX_GP_TYPESYSTEM_H
#define MOX_GP_TYPESYSTEM_H

// Run-time identity of the value types that operators take and return: a
// registry hands out dense type ids and records each type's size and name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <mox/std/hashmap.h>
#include <mox/std/memory.h>
#include <mox/std/types.h>
#include <mox/std/utility.h>

namespace mox::gp {

struct type_id : integer_type<unsigned long> {
  using integer_type::integer_type;
};

struct operator_id : integer_type<unsigned long> {
  using integer_type::integer_type;
};

// A registered value type: its unaligned byte size, id and readable name.
class type {
 public:
  type() = default;
  type(std::size_t size, type_id id, std::string_view name) : size_(size), id_(id), name_(name) {}

  template <typename T>
  [[nodiscard]] static type make_type(type_id id) {
    return type(sizeof(T), id, type_string<T>());
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] type_id id() const noexcept { return id_; }
  [[nodiscard]] std::string_view name() const noexcept { return name_; }

 private:
  std::size_t size_ = 0;
  type_id id_ = 0;
  std::string name_;
};

// The registry of value types, keyed by the native type's raw name.
class type_provider {
 public:
  type_provider() = default;

  // register_type()
  //
  // Registers T under the next dense id and returns it. Registering a type a
  // second time returns its first registration and changes nothing.
  template <typename T>
  type register_type() {
    const std::string key = type_string_raw<T>();
    if (const auto found = types.find(key); found != types.end()) return found->second;
    const type t = type::make_type<T>(types.size());
    types.insert({key, t});
    types_from_id[t.id()] = t;
    return t;
  }

  // The registration of T; throws std::out_of_range naming T when T was
  // never registered.
  template <typename T>
  [[nodiscard]] type get_type() const {
    if (const type* t = find_type<T>()) return *t;
    throw std::out_of_range("The type '" + type_string<T>() + "' is not registered");
  }

  // The registration of T, or null when T was never registered; valid until
  // the next registration.
  template <typename T>
  [[nodiscard]] const type* find_type() const {
    const auto found = types.find(type_string_raw<T>());
    return found == types.end() ? nullptr : &found->second;
  }

  // Whether `id` was handed out by register_type().
  [[nodiscard]] bool is_registered(type_id id) const noexcept { return id < types.size(); }

  // The type with `id`; a default type (size 0, empty name) for an id never
  // registered, for which the id table grows.
  [[nodiscard]] type get_type(type_id id) { return types_from_id[id]; }

  // The registration with `id`, or null for an id never registered; only
  // reads, so that it may run on several threads. Valid until the next
  // registration.
  [[nodiscard]] const type* find_type(type_id id) const noexcept {
    return is_registered(id) ? types_from_id.data() + id : nullptr;
  }

 private:
  hashmap_t<std::string, type> types;
  expanding_buffer<type> types_from_id;
};

}  // namespace mox::gp

template <>
struct std::hash<mox::gp::type_id> {
  std::size_t operator()(const mox::gp::type_id& id) const noexcept { return std::hash<std::uint64_t>{}(id.id); }
};

template <>
struct std::hash<mox::gp::operator_id> {
  std::size_t operator()(const mox::gp::operator_id& id) const noexcept { return std::hash<std::uint64_t>{}(id.id); }
};

#endif
