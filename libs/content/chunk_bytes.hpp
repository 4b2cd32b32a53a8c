#pragma once
// Room for a chunk's bytes that is not zero-filled when it is sized.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velmarix::content {

// An allocator whose elements are left uninitialized when a vector is sized:
// whoever fills such room (the decoder, a file read) writes every byte it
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

// A chunk's bytes: its content as verify_chunk hands it out, or the room
// a chunker reads a file into.
using ChunkBytes = std::vector<std::byte, UninitializedAllocator<std::byte>>;

}  // namespace velmarix::content
