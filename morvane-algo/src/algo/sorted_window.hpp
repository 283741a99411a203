#pragma once
// The valid values of a sliding window kept in ascending order, in one buffer sized by the
// window. Values that compare equal stay in the order of their positions (a newer value goes
// after its equals, the oldest of them leaves first), so the buffer is exactly what a stable
// sort of the window in position order gives; -0 and +0 compare equal and keep that order too.
// Insertion and removal find their place by binary search (small windows: by counting) and
// shift the values in between.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame.hpp"
#include "isa.hpp"
#include "lanes.hpp"
#include "scratch.hpp"
#include "simd.hpp"

namespace morvane::algo::MORVANE_ISA {

// Counts of comparisons in vectors of `Bytes` (the widest of the instruction set unless asked
// otherwise), one count per lane.
template <class T>
constexpr std::size_t kLanes = kVectorBytes / sizeof(T);
template <class T, std::size_t Bytes = kVectorBytes>
struct Counts {
  using Int = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
  typedef T Vec __attribute__((vector_size(Bytes)));
  typedef Int Mask __attribute__((vector_size(Bytes)));
};

// Which values w a count takes against a value v; NaN is neither.
enum class Count {
  NotBelow,  // w >= v
  Below,     // w < v
};

// A vector of ones for count_if, made once before a loop. Clang sees through a constant and
// turns the masked addition back into a mask made a vector and a subtraction, a third more work
// in the loop; a value it cannot see into keeps the one instruction.
template <class Mask>
MORVANE_INLINE Mask counting_ones() noexcept {
  Mask ones = Mask{} + 1;
#if defined(__clang__) && MORVANE_WIDE_LANES
  if constexpr (sizeof(Mask) == 64) __asm__("" : "+v"(ones));
#endif
  return ones;
}

// acc + 1 in the lanes where w compares with v as `how` says (ones from counting_ones). AVX-512
// adds under the comparison's mask register in one instruction, where the generic form first
// turns the mask into a vector.
template <Count how, class Vec, class Mask>
MORVANE_INLINE Mask count_if(Mask acc, Vec w, Vec v, Mask ones) noexcept {
#if MORVANE_WIDE_LANES
  if constexpr (sizeof(Vec) == 64) {
    constexpr int kPredicate = how == Count::NotBelow ? _CMP_GE_OQ : _CMP_LT_OQ;
    if constexpr (std::is_same_v<Mask, std::int64_t __attribute__((vector_size(64)))>) {
      const __mmask8 k = _mm512_cmp_pd_mask((__m512d)w, (__m512d)v, kPredicate);
      return (Mask)_mm512_mask_add_epi64((__m512i)acc, k, (__m512i)acc, (__m512i)ones);
    } else {
      const __mmask16 k = _mm512_cmp_ps_mask((__m512)w, (__m512)v, kPredicate);
      return (Mask)_mm512_mask_add_epi32((__m512i)acc, k, (__m512i)acc, (__m512i)ones);
    }
  }
#endif
  (void)ones;
  if constexpr (how == Count::NotBelow) {
    return acc - (w >= v);
  } else {
    return acc - (w < v);
  }
}

template <class T>
class SortedWindow {
 public:
  // Room for the window's values plus kPad: the slots past the last value hold NaN, which no
  // comparison counts, so small windows are counted whole vectors at a time.
  static constexpr std::size_t kPad = 16 / sizeof(T);
  static std::size_t room(std::size_t values) noexcept { return values + kPad; }

  SortedWindow(T* buffer, std::size_t room) noexcept : v_(buffer) {
    std::fill(buffer, buffer + room, std::numeric_limits<T>::quiet_NaN());
  }

  std::size_t size() const noexcept { return size_; }
  T operator[](std::size_t k) const noexcept { return v_[k]; }

  // The number of values strictly below x.
  std::size_t below(T x) const noexcept {
    return search(x, [](T a, T b) { return a < b; });
  }
  // The number of values not above x.
  std::size_t not_above(T x) const noexcept {
    return search(x, [](T a, T b) { return !(b < a); });
  }

  // x goes after every value that compares equal to it; returns where it went.
  std::size_t insert(T x) noexcept {
    const std::size_t p = not_above(x);
    std::memmove(v_ + p + 1, v_ + p, (size_ - p) * sizeof(T));
    v_[p] = x;
    ++size_;
    return p;
  }

  // The oldest value comparing equal to x leaves: the first of its equals.
  void erase(T x) noexcept {
    const std::size_t p = below(x);
    std::memmove(v_ + p, v_ + p + 1, (size_ - p - 1) * sizeof(T));
    --size_;
    v_[size_] = std::numeric_limits<T>::quiet_NaN();
  }

  // erase(out) then insert(in), shifting only the values between the two places.
  void replace(T out, T in) noexcept {
    std::size_t from, to;  // to is counted with `out` still present
    search2(out, in, from, to);
    place(from, to, in);
  }

  // Where a value stands among the window's values, itself included: how many are below it, and
  // how many are not above it.
  struct Place {
    std::size_t below, not_above;
  };

  // replace(out, in), and the place of `in` afterwards.
  Place replace_and_place(T out, T in) noexcept {
    std::size_t from, to, below_in;
    search3(out, in, from, to, below_in);
    place(from, to, in);
    const std::size_t out_not_above = in < out ? 0 : 1;
    return {below_in - (out < in ? 1 : 0), to - out_not_above + 1};
  }
  // replace(out, in), and returns the number of values strictly below `in` afterwards.
  std::size_t replace_and_rank(T out, T in) noexcept { return replace_and_place(out, in).below; }

  // insert(x), and the place of x afterwards: x went after its equals.
  Place insert_and_place(T x) noexcept {
    const std::size_t below_x = below(x);
    return {below_x, insert(x) + 1};
  }

 private:
  // The number of leading values v with before(v, x), for a predicate that holds on a prefix.
  template <class Before>
  std::size_t search(T x, Before before) const noexcept {
    if (size_ == 0) return 0;
    const T* base = v_;
    std::size_t n = size_;
    while (n > 1) {
      const std::size_t half = n / 2;
      base = before(base[half], x) ? base + half : base;
      n -= half;
    }
    return static_cast<std::size_t>(base - v_) + (before(*base, x) ? 1 : 0);
  }

  // The two (three) searches of one replacement run side by side: the same halving steps over
  // the same buffer, so their loads overlap instead of waiting on each other.
  void search2(T out, T in, std::size_t& from, std::size_t& to) const noexcept {
    if (size_ <= kCounted) {
      std::size_t unused;
      count(out, in, from, to, unused);
      return;
    }
    if (size_ == 0) {
      from = to = 0;
      return;
    }
    const T* a = v_;
    const T* b = v_;
    std::size_t n = size_;
    while (n > 1) {
      const std::size_t half = n / 2;
      a = a[half] < out ? a + half : a;
      b = !(in < b[half]) ? b + half : b;
      n -= half;
    }
    from = static_cast<std::size_t>(a - v_) + (*a < out ? 1 : 0);
    to = static_cast<std::size_t>(b - v_) + (!(in < *b) ? 1 : 0);
  }
  void search3(T out, T in, std::size_t& from, std::size_t& to, std::size_t& below_in) const noexcept {
    if (size_ <= kCounted) {
      count(out, in, from, to, below_in);
      return;
    }
    if (size_ == 0) {
      from = to = below_in = 0;
      return;
    }
    const T* a = v_;
    const T* b = v_;
    const T* c = v_;
    std::size_t n = size_;
    while (n > 1) {
      const std::size_t half = n / 2;
      a = a[half] < out ? a + half : a;
      b = !(in < b[half]) ? b + half : b;
      c = c[half] < in ? c + half : c;
      n -= half;
    }
    from = static_cast<std::size_t>(a - v_) + (*a < out ? 1 : 0);
    to = static_cast<std::size_t>(b - v_) + (!(in < *b) ? 1 : 0);
    below_in = static_cast<std::size_t>(c - v_) + (*c < in ? 1 : 0);
  }

  // Small windows: the numbers of values below `out`, not above `in` and below `in` are
  // counted over whole vectors (no branch, no load waiting on a comparison).
  void count(T out, T in, std::size_t& below_out, std::size_t& not_above_in, std::size_t& below_in) const noexcept {
    using Vec = typename Vectors<T>::Value;
    using Mask = typename Vectors<T>::Mask;
    Mask a{}, b{}, c{};
    const Vec o = Vec{} + out, n = Vec{} + in;
    for (std::size_t k = 0; k < size_; k += kPad) {
      Vec v;
      std::memcpy(&v, v_ + k, sizeof v);
      a -= v < o;
      b -= v <= n;
      c -= v < n;
    }
    below_out = not_above_in = below_in = 0;
    for (std::size_t l = 0; l < kPad; ++l) {
      below_out += static_cast<std::size_t>(a[l]);
      not_above_in += static_cast<std::size_t>(b[l]);
      below_in += static_cast<std::size_t>(c[l]);
    }
  }

  // Moves the value at `from` out and `in` into the gap before `to` (counted with it present).
  // Short moves go value by value: the values read next (the order statistics) then come
  // straight from stores of their own width.
  void place(std::size_t from, std::size_t to, T in) noexcept {
    if (to <= from) {
      if (from - to <= kShortMove) {
        for (std::size_t k = from; k > to; --k) v_[k] = v_[k - 1];
      } else {
        std::memmove(v_ + to + 1, v_ + to, (from - to) * sizeof(T));
      }
      v_[to] = in;
    } else {
      if (to - from <= kShortMove) {
        for (std::size_t k = from; k + 1 < to; ++k) v_[k] = v_[k + 1];
      } else {
        std::memmove(v_ + from, v_ + from + 1, (to - 1 - from) * sizeof(T));
      }
      v_[to - 1] = in;
    }
  }
  static constexpr std::size_t kShortMove = 16;
  static constexpr std::size_t kCounted = 32;

  T* v_;
  std::size_t size_ = 0;
};

// The window of each position i from s to e − 1 is the n positions up to i (n ≥ 1), cut at the
// block start and reaching before s; its valid values, kept sorted as it slides, go to
// visit(i, window), or to visit(i, window, place) for a visitor that takes the place of x[i]
// among them (found by the searches that put it in; {0, 0} where x[i] is NaN). Returns false,
// having visited nothing, where the buffer cannot be had.
template <class T, class Visit>
bool slide_sorted_window(const T* x, std::size_t s, std::size_t e, std::uint64_t n, Visit&& visit) noexcept {
  using Place = typename SortedWindow<T>::Place;
  constexpr bool wants_place = std::is_invocable_v<Visit&, std::size_t, const SortedWindow<T>&, Place>;
  const std::size_t first = s > n ? s - n : 0;  // the position leaving at s, or the block start
  const std::size_t room = SortedWindow<T>::room(std::min<std::uint64_t>(n, e - first));
  Scratch<T> buffer(room);
  if (!buffer) return false;
  SortedWindow<T> window(buffer.get(), room);
  for (std::size_t k = first; k < s; ++k) {
    if (is_valid(x[k])) window.insert(x[k]);
  }
  for (std::size_t i = s; i < e; ++i) {
    const T v = x[i];
    const bool leaves = i >= n && is_valid(x[i - n]);
    Place place{};
    if (is_valid(v)) {
      if constexpr (wants_place) {
        place = leaves ? window.replace_and_place(x[i - n], v) : window.insert_and_place(v);
      } else if (leaves) {
        window.replace(x[i - n], v);
      } else {
        window.insert(v);
      }
    } else if (leaves) {
      window.erase(x[i - n]);
    }
    const SortedWindow<T>& slid = window;
    if constexpr (wants_place) {
      visit(i, slid, place);
    } else {
      visit(i, slid);
    }
  }
  return true;
}

}  // namespace morvane::algo::MORVANE_ISA
