/*
 * Picks at run time which compiled variant of the float functions to use and forwards calls to it.
 * A table holds one row per pairing of vector width and FMA setting, and an atomic index, set on
 * first use from what the processor supports, names the active row. Column and one-value calls
 * both look up that row, so a change by set_fma or set_vector_width reaches later calls of either
 * kind. The partial derivatives are built from the column functions of their own namespace.
 */
#include <mox/gp/sleef_ops.h>

#include <atomic>
#include <iterator>

namespace mox::gp::sleef {
namespace detail {

using columns_t = void (*)(std::size_t n, float* out, const float* in);

// Only sizes and plain float pointers cross this boundary, so these declarations need no vector
// type and no instruction-set flag here.
#define MOX_SLEEF_DECLARE(suffix)                                                       \
  void sin_columns_##suffix(std::size_t n, float* out, const float* in);                \
  void cos_columns_##suffix(std::size_t n, float* out, const float* in);                \
  void exp_columns_##suffix(std::size_t n, float* out, const float* in);                \
  void protected_log_columns_##suffix(std::size_t n, float* out, const float* in);      \
  void tanh_columns_##suffix(std::size_t n, float* out, const float* in);               \
  void fast_sin_columns_##suffix(std::size_t n, float* out, const float* in);           \
  void fast_cos_columns_##suffix(std::size_t n, float* out, const float* in);           \
  void fast_protected_log_columns_##suffix(std::size_t n, float* out, const float* in); \
  void fast_tanh_columns_##suffix(std::size_t n, float* out, const float* in);
MOX_SLEEF_DECLARE(sse2)
MOX_SLEEF_DECLARE(avx)
MOX_SLEEF_DECLARE(avx512)
MOX_SLEEF_DECLARE(fma4)
MOX_SLEEF_DECLARE(fma8)
MOX_SLEEF_DECLARE(fma16)
#undef MOX_SLEEF_DECLARE

}  // namespace detail
namespace {

// What a processor needs to run a choice of functions.
enum class needs { SSE2, AVX, AVX512F, AVX2_FMA };

struct functions {
  detail::columns_t sin, cos, exp, log, tanh, fast_sin, fast_cos, fast_log, fast_tanh;
  std::size_t width;
  bool fma;
  // Both rows of width 16 need AVX512F alone, since that feature includes 512-bit fused
  // multiply-add.
  needs features;
};

// The order must match the pointer fields of functions: they share one type, so a swapped pair
// would still compile and call the wrong function.
#define MOX_SLEEF_FUNCTIONS(suffix)                                                                             \
  detail::sin_columns_##suffix, detail::cos_columns_##suffix, detail::exp_columns_##suffix,                     \
      detail::protected_log_columns_##suffix, detail::tanh_columns_##suffix, detail::fast_sin_columns_##suffix, \
      detail::fast_cos_columns_##suffix, detail::fast_protected_log_columns_##suffix,                           \
      detail::fast_tanh_columns_##suffix
// Narrowest first, within each family.
constexpr functions CHOICES[] = {
    {MOX_SLEEF_FUNCTIONS(sse2), 4, false, needs::SSE2},       {MOX_SLEEF_FUNCTIONS(avx), 8, false, needs::AVX},
    {MOX_SLEEF_FUNCTIONS(avx512), 16, false, needs::AVX512F}, {MOX_SLEEF_FUNCTIONS(fma4), 4, true, needs::AVX2_FMA},
    {MOX_SLEEF_FUNCTIONS(fma8), 8, true, needs::AVX2_FMA},    {MOX_SLEEF_FUNCTIONS(fma16), 16, true, needs::AVX512F},
};
#undef MOX_SLEEF_FUNCTIONS

bool runs(const functions& f) noexcept {
  // Fills in the data __builtin_cpu_supports reads, which matters when a static initializer gets
  // here before the runtime has done it.
  __builtin_cpu_init();
  switch (f.features) {
    case needs::SSE2:
      return true;
    case needs::AVX:
      return __builtin_cpu_supports("avx");
    case needs::AVX512F:
      return __builtin_cpu_supports("avx512f");
    case needs::AVX2_FMA:
      // AVX2 and FMA are separate processor flags, so one does not prove the other.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

// The choice in the family at least `width` wide, or the widest the
// processor runs; the family without FMA when the processor lacks FMA.
std::size_t choose(bool fma, std::size_t width) noexcept {
  // Index 0 is the SSE2 row, which runs() accepts without a test, so best is a valid row even if
  // nothing else matches.
  std::size_t best = 0;
  for (std::size_t i = 0; i < std::size(CHOICES); ++i) {
    const functions& f = CHOICES[i];
    if (f.fma != fma || !runs(f)) continue;
    best = i;
    // Relies on widths rising within a family. Without FMA, width 5 passes the 4-float row and
    // stops at 8; if AVX is lacking, best stays at 4.
    if (f.width >= width) break;
  }
  // best still names a row without FMA only when no FMA row runs. The second call has fma false,
  // so the recursion is one level deep.
  if (fma && !CHOICES[best].fma) return choose(false, width);
  return best;
}

std::atomic<std::size_t>& chosen() noexcept {
  // Initialized once, on first use, even with several threads or from another static initializer.
  // The start is the widest row without FMA.
  static std::atomic<std::size_t> index = choose(false, 16);
  return index;
}

// Relaxed order is enough because the index publishes no other data: the table is constant.
const functions& active() noexcept { return CHOICES[chosen().load(std::memory_order_relaxed)]; }

// The partial derivatives of a sine, the Cosine of its argument, and of a
// cosine, minus the Sine of its argument.
template <detail::columns_t Cosine>
void sine_partials(std::size_t n, const float* const* arguments, const float*, float* const* partials) {
  // The sine's result gives the cosine only up to its sign, so the cosine is computed from the
  // argument instead.
  Cosine(n, partials[0], arguments[0]);
}
template <detail::columns_t Sine>
void cosine_partials(std::size_t n, const float* const* arguments, const float*, float* const* partials) {
  Sine(n, partials[0], arguments[0]);
  for (std::size_t i = 0; i < n; ++i) partials[0][i] = -partials[0][i];
}

// Passes a column of length 1, so a single value goes through the same variant as whole columns.
float one(detail::columns_t columns, float a) {
  float out;
  columns(1, &out, &a);
  return out;
}

}  // namespace

std::size_t vector_width() noexcept { return active().width; }

bool uses_fma() noexcept { return active().fma; }

bool set_fma(bool fma) noexcept {
  // Asks for width 16 again, so an earlier set_vector_width is dropped. The returned value is the
  // setting in effect: false after set_fma(true) on a processor without FMA.
  chosen().store(choose(fma, 16), std::memory_order_relaxed);
  return uses_fma();
}

std::size_t set_vector_width(std::size_t width) noexcept {
  // Keeps the current family. Width 0 selects its narrowest row that runs, and anything above 16
  // its widest.
  chosen().store(choose(uses_fma(), width), std::memory_order_relaxed);
  return vector_width();
}

void sin_columns(std::size_t n, float* out, const float* in) { active().sin(n, out, in); }
void cos_columns(std::size_t n, float* out, const float* in) { active().cos(n, out, in); }
void exp_columns(std::size_t n, float* out, const float* in) { active().exp(n, out, in); }
void tanh_columns(std::size_t n, float* out, const float* in) { active().tanh(n, out, in); }
void protected_log_columns(std::size_t n, float* out, const float* in) { active().log(n, out, in); }

void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // The template argument is the dispatching function, not a table entry, so the active row is
  // looked up at each call.
  sine_partials<&cos_columns>(n, arguments, result, partials);
}

void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  cosine_partials<&sin_columns>(n, arguments, result, partials);
}

float sin_one(float a) { return one(active().sin, a); }
float cos_one(float a) { return one(active().cos, a); }
float exp_one(float a) { return one(active().exp, a); }
float tanh_one(float a) { return one(active().tanh, a); }
float protected_log_one(float a) { return one(active().log, a); }

namespace fast {

// The table holds no fast exponential, so this namespace has none.
void sin_columns(std::size_t n, float* out, const float* in) { active().fast_sin(n, out, in); }
void cos_columns(std::size_t n, float* out, const float* in) { active().fast_cos(n, out, in); }
void tanh_columns(std::size_t n, float* out, const float* in) { active().fast_tanh(n, out, in); }
void protected_log_columns(std::size_t n, float* out, const float* in) { active().fast_log(n, out, in); }

void sin_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  // Inside this namespace the name finds the fast cos_columns, which hides the outer one.
  sine_partials<&cos_columns>(n, arguments, result, partials);
}

void cos_partials(std::size_t n, const float* const* arguments, const float* result, float* const* partials) {
  cosine_partials<&sin_columns>(n, arguments, result, partials);
}

float sin_one(float a) { return one(active().fast_sin, a); }
float cos_one(float a) { return one(active().fast_cos, a); }
float tanh_one(float a) { return one(active().fast_tanh, a); }
float protected_log_one(float a) { return one(active().fast_log, a); }

}  // namespace fast

}  // namespace mox::gp::sleef
