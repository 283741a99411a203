#pragma once
// Per-block working memory of the kernels that keep queues, sorted windows or counters. It is
// sized by the block (never by a parameter alone) and taken without exceptions: a block whose
// memory cannot be had keeps its NaN fill.

#include <cstddef>
#include <memory>
#include <new>

namespace morvane::algo::MORVANE_ISA {

template <class U>
class Scratch {
 public:
  explicit Scratch(std::size_t count) noexcept : data_(new (std::nothrow) U[count > 0 ? count : 1]) {}
  explicit operator bool() const noexcept { return data_ != nullptr; }
  U* get() const noexcept { return data_.get(); }

 private:
  std::unique_ptr<U[]> data_;
};

}  // namespace morvane::algo::MORVANE_ISA
