#pragma once
// An allocator for room that whoever fills it writes whole.

#include <memory>
#include <new>
#include <utility>

namespace velmarix::base {

// An allocator whose elements are left uninitialized when a vector is sized:
// whoever fills such room (a decoder, a file read) writes every byte it
// hands out anyway, and zero-filling megabytes first would cost as much as a
// good part of the work.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace velmarix::base
