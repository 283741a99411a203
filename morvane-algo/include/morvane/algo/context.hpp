#pragma once
// The computation context: how the arrays of a call are divided among securities, which
// positions of each block to compute, and the behaviour flags.

#include <cstdint>
#include <cstddef>
#include <string>

namespace morvane::algo {

// Behaviour flags; every other bit is ignored.
inline constexpr std::uint64_t kSkipNan = 1;  // windows are made of valid values only
inline constexpr std::uint64_t kStrict = 2;   // results only where the window is complete
// The positions window: the last n positions with their NaN left out, a result wherever at least
// min_count of them are valid (1; with kStrict, n; or the count in the flags' upper half).
inline constexpr std::uint64_t kPositions = 4;
inline constexpr unsigned kMinCountShift = 32;

struct Context {
  std::int32_t start = 0;   // first computed position of each block; negative counts from the end
  std::int32_t end = 0;     // one past the last computed position; 0 is the block end
  std::uint32_t groups = 0; // number of blocks; 0 counts as 1
  std::uint64_t flags = 0;

  // The first computed position of a block of `len` elements.
  std::size_t start_of(std::size_t len) const noexcept;
  // One past the last computed position of a block of `len` elements.
  std::size_t end_of(std::size_t len) const noexcept;

  bool skip_nan() const noexcept { return (flags & kSkipNan) != 0; }
  bool strict() const noexcept { return (flags & kStrict) != 0; }
  // Every flag value is stored as given; a value that asks for two windows gets the NaN-skipping
  // one, and a count in the upper half wins over the strict flag's n.
  bool positions() const noexcept { return (flags & kPositions) != 0 && !skip_nan(); }
  // The least number of valid values a positions window of n needs for a result.
  std::uint64_t min_count(std::uint64_t n) const noexcept {
    const std::uint64_t given = flags >> kMinCountShift;
    return given != 0 ? given : strict() ? n : 1;
  }
  // "Context { start: -5, groups: 300, flags: 3 }"
  std::string display() const;
};

}  // namespace morvane::algo
