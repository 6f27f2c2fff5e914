#ifndef MOX_GP_OPERATIONS_H
#define MOX_GP_OPERATIONS_H

// operation_t wraps a typed function as an operator of program trees; its
// uniform callable reads the arguments from one value stack and pushes the
// result onto another, so that evaluation needs no knowledge of types.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <mox/gp/stack.h>

namespace mox::gp {
namespace detail {

using callable_t = std::function<void(void* context, stack_allocator& read, stack_allocator& write)>;

template <typename... Args>
struct first_type {
  using type = void;
};
template <typename First, typename... Rest>
struct first_type<First, Rest...> {
  using type = std::remove_cvref_t<First>;
};

}  // namespace detail

// call_with<Return, Args...> applies a function to stack arguments: the last
// argument is on top, the first one deepest.
template <typename Return, typename... Args>
struct call_with {
  // The distance of argument I's slot from the top: the slots of the
  // arguments after it.
  template <std::size_t I>
  [[nodiscard]] static constexpr std::size_t getByteOffset() {
    return stack_allocator::slots_size<std::remove_cvref_t<Args>...>(I + 1, sizeof...(Args));
  }

  // operator()()
  //
  // `func` applied to `extra` followed by the stack arguments; the arguments
  // are then destroyed in place and their bytes popped.
  template <typename Func, typename... ExtraArgs>
  Return operator()(Func&& func, stack_allocator& read_allocator, ExtraArgs&&... extra) const {
    return apply(std::forward<Func>(func), read_allocator, std::index_sequence_for<Args...>{},
                 std::forward<ExtraArgs>(extra)...);
  }

 private:
  template <typename Func, std::size_t... I, typename... ExtraArgs>
  static Return apply(Func&& func, stack_allocator& read, std::index_sequence<I...>, ExtraArgs&&... extra) {
    Return result = std::forward<Func>(func)(std::forward<ExtraArgs>(extra)...,
                                             read.from<std::remove_cvref_t<Args>>(getByteOffset<I>())...);
    if constexpr (sizeof...(Args) > 0) {
      read.call_destructors<std::remove_cvref_t<Args>...>();
      read.pop_bytes(
          static_cast<std::ptrdiff_t>(stack_allocator::slots_size<std::remove_cvref_t<Args>...>(0, sizeof...(Args))));
    }
    return result;
  }
};

template <typename Func, typename Signature>
class operation_t;

template <typename Func, typename Return, typename... Args>
class operation_t<Func, Return(Args...)> {
 public:
  using function_t = Func;

  // A name that holds no value prints as "NULL"; the view must outlive the
  // program (a string literal in practice).
  constexpr explicit operation_t(const Func& func, std::optional<std::string_view> name = {})
      : func(func), name(name) {}

  // The result of `func` for arguments taken from the stack.
  Return operator()(stack_allocator& read_allocator) const {
    return call_with<Return, Args...>()(func, read_allocator);
  }

  // The result of `func` for the context object that `context` points to,
  // followed by the remaining arguments from the stack.
  Return operator()(void* context, stack_allocator& read_allocator) const {
    return with_context(context, read_allocator, std::type_identity<std::tuple<Args...>>{});
  }

  // make_callable()
  //
  // The uniform callable: reads the arguments from `read` (the context from
  // `context` when the first argument is a Context) and pushes the result
  // onto `write`. It refers to this operation, which must outlive it.
  template <typename Context>
  [[nodiscard]] detail::callable_t make_callable() const {
    return [this](void* context, stack_allocator& read, stack_allocator& write) {
      // Evaluation reads and writes one stack: the result then takes the
      // place of the arguments in a single step.
      if (&read == &write) [[likely]] {
        if constexpr (takes_context<Context>()) {
          if (with_context_in_place(context, read, std::type_identity<std::tuple<Args...>>{})) return;
        } else {
          if (read.template replace_top<Return, std::remove_cvref_t<Args>...>(
                  [this](const std::remove_cvref_t<Args>&... args) { return func(args...); }))
            return;
        }
      }
      call_and_push<Context>(context, read, write);
    };
  }

  [[nodiscard]] std::optional<std::string_view> get_name() const noexcept { return name; }

 private:
  template <typename Context>
  [[nodiscard]] static constexpr bool takes_context() {
    return std::is_same_v<typename detail::first_type<Args...>::type, Context>;
  }

  // The general form, kept out of line so that the in-place step stays small.
  template <typename Context>
  [[gnu::noinline]] void call_and_push(void* context, stack_allocator& read, stack_allocator& write) const {
    if constexpr (takes_context<Context>())
      write.push((*this)(context, read));
    else
      write.push((*this)(read));
  }

  template <typename ContextArg, typename... Rest>
  Return with_context(void* context, stack_allocator& read, std::type_identity<std::tuple<ContextArg, Rest...>>) const {
    using context_t = std::remove_cvref_t<ContextArg>;
    return call_with<Return, Rest...>()(func, read, *static_cast<context_t*>(context));
  }

  template <typename ContextArg, typename... Rest>
  bool with_context_in_place(void* context, stack_allocator& stack,
                             std::type_identity<std::tuple<ContextArg, Rest...>>) const {
    auto& client = *static_cast<std::remove_cvref_t<ContextArg>*>(context);
    return stack.template replace_top<Return, std::remove_cvref_t<Rest>...>(
        [this, &client](const std::remove_cvref_t<Rest>&... args) { return func(client, args...); });
  }

  Func func;
  std::optional<std::string_view> name;
};

// The form declared from a lambda (or any callable class) alone: the
// signature is taken from its call operator.
template <typename Func, typename Return, typename... Args>
class operation_t<Func, Return (Func::*)(Args...) const> : public operation_t<Func, Return(Args...)> {
 public:
  using operation_t<Func, Return(Args...)>::operation_t;
};

template <typename Func>
operation_t(Func) -> operation_t<Func, decltype(&Func::operator())>;
template <typename Func, typename Name>
operation_t(Func, Name) -> operation_t<Func, decltype(&Func::operator())>;

}  // namespace mox::gp

#endif
