#pragma once
// 16-byte vectors of values and of comparison results (-1 where true), for loops that run
// independent chains side by side in the baseline instruction set.

#include <cstdint>

namespace morvane::algo::MORVANE_ISA {

template <class T>
struct Vectors;
template <>
struct Vectors<double> {
  typedef double Value __attribute__((vector_size(16)));
  typedef std::int64_t Mask __attribute__((vector_size(16)));
};
template <>
struct Vectors<float> {
  typedef float Value __attribute__((vector_size(16)));
  typedef std::int32_t Mask __attribute__((vector_size(16)));
};

}  // namespace morvane::algo::MORVANE_ISA
