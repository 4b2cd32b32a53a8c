#pragma once
// Counts the bytes held through operator new, so a benchmark can print the
// peak heap of one operation next to a reference's. Include it in exactly one
// translation unit of a benchmark program: it replaces the global operators.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_meter {

inline std::atomic<std::size_t> current{0};
inline std::atomic<std::size_t> peak{0};

inline void reset_peak() { peak.store(current.load()); }
// Bytes above the level at the last reset_peak().
inline std::size_t peak_since(std::size_t base) { return peak.load() - base; }

inline void* take(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t now = current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

inline void give(void* p) {
  if (!p) return;
  current.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace heap_meter

void* operator new(std::size_t n) { return heap_meter::take(n); }
void* operator new[](std::size_t n) { return heap_meter::take(n); }
void operator delete(void* p) noexcept { heap_meter::give(p); }
void operator delete[](void* p) noexcept { heap_meter::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap_meter::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_meter::give(p); }
