#include "morvane/algo/context.hpp"

#include <algorithm>

namespace morvane::algo {

// A negative field counts back from the block end. It is resolved in 64-bit arithmetic, so a
// block of 2^31 elements or more gets the range it names instead of a wrapped one.
std::size_t Context::start_of(std::size_t len) const noexcept {
  if (len == 0 || start == 0) return 0;
  if (start > 0) return std::min<std::size_t>(static_cast<std::size_t>(start), len - 1);
  std::int64_t from_end = static_cast<std::int64_t>(len) + start;
  return from_end > 0 ? static_cast<std::size_t>(from_end) : 0;
}

std::size_t Context::end_of(std::size_t len) const noexcept {
  if (len == 0 || end == 0) return len;
  if (end > 0) return std::min<std::size_t>(static_cast<std::size_t>(end), len);
  std::int64_t from_end = static_cast<std::int64_t>(len) + end;
  return from_end > 0 ? static_cast<std::size_t>(from_end) : 0;
}

std::string Context::display() const {
  return "Context { start: " + std::to_string(start) + ", groups: " + std::to_string(groups) +
         ", flags: " + std::to_string(flags) + " }";
}

}  // namespace morvane::algo
