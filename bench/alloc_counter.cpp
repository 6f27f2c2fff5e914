/*
 * Replaces the global operator new and delete and the C library's aligned_alloc, so that a heap
 * request through them adds one to a shared atomic counter before memory is returned. Callers read
 * allocations() before and after some work and take the difference; direct calls to malloc are not
 * counted.
 */
#include "alloc_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> counter{0};

void* allocate(std::size_t size) {
  counter.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace mox::bench {

std::uint64_t allocations() noexcept { return counter.load(std::memory_order_relaxed); }

}  // namespace mox::bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Value-stack blocks come from aligned_alloc; this definition takes the place
// of the C library's and forwards to it.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  using aligned_alloc_t = void* (*)(std::size_t, std::size_t);
  // RTLD_NEXT finds the definition after this one; calling aligned_alloc by name would recurse.
  static const auto next = reinterpret_cast<aligned_alloc_t>(dlsym(RTLD_NEXT, "aligned_alloc"));
  counter.fetch_add(1, std::memory_order_relaxed);
  return next(alignment, size);
}
