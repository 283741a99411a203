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

#include "frame.hpp"
#include "scratch.hpp"
#include "simd.hpp"

namespace morvane::algo::MORVANE_ISA {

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

  // x goes after every value that compares equal to it.
  void insert(T x) noexcept {
    const std::size_t p = not_above(x);
    std::memmove(v_ + p + 1, v_ + p, (size_ - p) * sizeof(T));
    v_[p] = x;
    ++size_;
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

  // replace(out, in), and returns the number of values strictly below `in` afterwards.
  std::size_t replace_and_rank(T out, T in) noexcept {
    std::size_t from, to, below_in;
    search3(out, in, from, to, below_in);
    place(from, to, in);
    return below_in - (out < in ? 1 : 0);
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
// visit(i, window). Returns false, having visited nothing, where the buffer cannot be had.
template <class T, class Visit>
bool slide_sorted_window(const T* x, std::size_t s, std::size_t e, std::uint64_t n, Visit&& visit) noexcept {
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
    if (is_valid(v)) {
      if (leaves) {
        window.replace(x[i - n], v);
      } else {
        window.insert(v);
      }
    } else if (leaves) {
      window.erase(x[i - n]);
    }
    visit(i, static_cast<const SortedWindow<T>&>(window));
  }
  return true;
}

}  // namespace morvane::algo::MORVANE_ISA
