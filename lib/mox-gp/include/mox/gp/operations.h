#ifndef MOX_GP_OPERATIONS_H
#define MOX_GP_OPERATIONS_H

// operation_t wraps a typed function as an operator of program trees. Its
// uniform callable reads the arguments from one value stack and pushes the
// result onto another, so that evaluation needs no knowledge of types; its
// column kernels apply the same function to whole columns of arguments for
// the batch path (tree_t::evaluate_batch).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <mox/gp/stack.h>

// Kernels get a second, AVX2 form on compilers that can target it per
// function; the build itself stays baseline x86-64.
#if defined(__x86_64__) && defined(__GNUC__)
#define MOX_GP_AVX2_KERNELS 1
#define MOX_GP_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define MOX_GP_AVX2_KERNELS 0
#define MOX_GP_TARGET_AVX2
#endif

namespace mox::gp {
namespace detail {

// The instruction sets a column kernel is compiled for.
enum class batch_isa : std::uint32_t { BASELINE = 0, AVX2 = 1 };
inline constexpr std::size_t BATCH_ISAS = 2;

// How the batch path runs an operator.
struct batch_entry {
  // out[i] = f(in...[i]) for the n rows of a chunk, `contexts` pointing at the
  // chunk's first context: one function per instruction set.
  using kernel_t = void (*)(const void* operation, const void* contexts, std::size_t n, const std::byte* const* in,
                            std::byte* out);

  kernel_t kernels[BATCH_ISAS] = {};
  const void* operation = nullptr;
  // The operator's result type, and the context type it reads (null for
  // one that does not), to check evaluate_batch's types against.
  const std::type_info* result_type = nullptr;
  const std::type_info* context_type = nullptr;
  std::uint32_t argc = 0;
  std::uint32_t result_size = 0;
  // The column of a column_table that holds the operator's values
  // (operation_t::with_column), or NO_COLUMN.
  std::uint32_t column = NO_COLUMN;
  // False for an operator with side effects: trees holding it are evaluated
  // case by case.
  bool pure = true;

  static constexpr std::uint32_t NO_COLUMN = UINT32_MAX;
};

// The uniform callable, with what the batch path needs about the same
// operator.
class callable_t : public std::function<void(void* context, stack_allocator& read, stack_allocator& write)> {
 public:
  using std::function<void(void* context, stack_allocator& read, stack_allocator& write)>::function;

  batch_entry batch;
};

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

namespace detail {

// The loop of a derived kernel: the function applied row by row, which the
// compiler vectorizes where it can. The restrict qualifiers hold: a kernel
// never writes a column it reads.
template <typename Return, typename... In, typename F>
void column_loop(const F& f, std::size_t n, Return* __restrict out, const In* __restrict... in) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]...);
}

#if MOX_GP_AVX2_KERNELS
template <typename Return, typename... In, typename F>
MOX_GP_TARGET_AVX2 void column_loop_avx2(const F& f, std::size_t n, Return* __restrict out,
                                         const In* __restrict... in) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]...);
}
#endif

}  // namespace detail

template <typename Func, typename Signature>
class operation_t;

template <typename Func, typename Return, typename... Args>
class operation_t<Func, Return(Args...)> {
 public:
  using function_t = Func;
  // A hand-written column function: out[i] = func(in...[i]) for i < n, each
  // argument (the context included) given as the column of its rows.
  using kernel_t = void (*)(std::size_t n, Return* out, const std::remove_cvref_t<Args>*... in);

  // A name that holds no value prints as "NULL"; the view must outlive the
  // program (a string literal in practice).
  constexpr explicit operation_t(const Func& func, std::optional<std::string_view> name = {})
      : func(func), name(name) {}

  // with_kernel()
  //
  // This operation with `kernel` as its column function on the batch path,
  // in place of the one derived from the function. The kernel must compute,
  // for every row, exactly what the function computes for that row's
  // arguments (the same bits), or batch and case-by-case evaluation differ.
  [[nodiscard]] constexpr operation_t<Func, Return(Args...)> with_kernel(kernel_t column_kernel) const {
    operation_t<Func, Return(Args...)> copy = *this;
    copy.kernel = column_kernel;
    return copy;
  }

  // with_column()
  //
  // This operation, a variable that reads only the context, bound to column
  // `index` of the column tables that trees are evaluated on
  // (column_table.h): there the batch path takes its values from that
  // column, which must hold, for every case, what the function gives for the
  // case's context. Evaluation from contexts alone still calls the function.
  [[nodiscard]] constexpr operation_t<Func, Return(Args...)> with_column(std::size_t index) const
      requires(sizeof...(Args) == 1) {
    operation_t<Func, Return(Args...)> copy = *this;
    copy.column = static_cast<std::uint32_t>(index);
    return copy;
  }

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
    detail::callable_t callable = [this](void* context, stack_allocator& read, stack_allocator& write) {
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
    auto& batch = callable.batch;
    batch.kernels[static_cast<std::size_t>(detail::batch_isa::BASELINE)] =
        &column_kernel<Context, detail::batch_isa::BASELINE>;
#if MOX_GP_AVX2_KERNELS
    batch.kernels[static_cast<std::size_t>(detail::batch_isa::AVX2)] = &column_kernel<Context, detail::batch_isa::AVX2>;
#else
    batch.kernels[static_cast<std::size_t>(detail::batch_isa::AVX2)] = batch.kernels[0];
#endif
    batch.operation = this;
    batch.result_type = &typeid(Return);
    if constexpr (takes_context<Context>()) {
      batch.context_type = &typeid(Context);
      if constexpr (sizeof...(Args) == 1) batch.column = column;
    }
    batch.argc = static_cast<std::uint32_t>(sizeof...(Args) - (takes_context<Context>() ? 1 : 0));
    batch.result_size = static_cast<std::uint32_t>(sizeof(Return));
    return callable;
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

  // The column kernel: the stack arguments' columns are in[0..argc), the
  // first argument's first; a context argument reads the chunk's contexts.
  template <typename Context, detail::batch_isa Isa>
  static void column_kernel(const void* operation, const void* contexts, std::size_t n, const std::byte* const* in,
                            std::byte* out) {
    const auto& self = *static_cast<const operation_t*>(operation);
    self.template run_columns<Context, Isa>(
        contexts, n, in, reinterpret_cast<Return*>(out),
        std::make_index_sequence<sizeof...(Args) - (takes_context<Context>() ? 1 : 0)>{});
  }

  template <typename Context, detail::batch_isa Isa, std::size_t... I>
  void run_columns(const void* contexts, std::size_t n, const std::byte* const* in, Return* out,
                   std::index_sequence<I...>) const {
    if constexpr (takes_context<Context>()) {
      this->template run_on<Isa>(n, out, static_cast<const Context*>(contexts), stack_column<I + 1>(in[I])...);
    } else {
      (void)contexts;
      this->template run_on<Isa>(n, out, stack_column<I>(in[I])...);
    }
  }

  // The column of declared argument I, which is read from the stack.
  template <std::size_t I>
  static const std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args...>>>* stack_column(const std::byte* data) {
    return reinterpret_cast<const std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args...>>>*>(data);
  }

  template <detail::batch_isa Isa, typename... In>
  void run_on(std::size_t n, Return* out, const In*... in) const {
    if (kernel != nullptr) {
      kernel(n, out, in...);
      return;
    }
#if MOX_GP_AVX2_KERNELS
    if constexpr (Isa == detail::batch_isa::AVX2) {
      detail::column_loop_avx2<Return, In...>(func, n, out, in...);
      return;
    }
#endif
    detail::column_loop<Return, In...>(func, n, out, in...);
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
  kernel_t kernel = nullptr;
  std::uint32_t column = detail::batch_entry::NO_COLUMN;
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
