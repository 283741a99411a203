#pragma once
// A double-ended queue of block positions whose values are monotonic from front to back: the
// front is the position of the window's extreme. Each position is pushed at most once, so one
// buffer of as many slots as positions pushed never wraps.

#include <cstddef>

namespace morvane::algo {

template <class T, class Replaces>
class MonotonicQueue {
 public:
  MonotonicQueue(std::size_t* buffer, const T* x) noexcept : q_(buffer), x_(x) {}

  bool empty() const noexcept { return head_ == tail_; }
  std::size_t front() const noexcept { return q_[head_]; }

  // Every back position whose value the new one replaces leaves, then the new one goes last.
  void push(std::size_t j) noexcept {
    const T v = x_[j];
    while (tail_ != head_ && Replaces{}(v, x_[q_[tail_ - 1]])) --tail_;
    q_[tail_++] = j;
  }
  // Drops the front if it lies at or before `oldest_gone`.
  void drop_front_through(std::size_t oldest_gone) noexcept {
    if (head_ != tail_ && q_[head_] <= oldest_gone) ++head_;
  }
  // Drops every front position before `first_kept`.
  void drop_front_before(std::size_t first_kept) noexcept {
    while (head_ != tail_ && q_[head_] < first_kept) ++head_;
  }

 private:
  std::size_t* q_;
  const T* x_;
  std::size_t head_ = 0, tail_ = 0;
};

// A newer value equal to the extreme replaces it, so the extreme is its latest position.
struct NotBelow {
  template <class T>
  bool operator()(T newer, T older) const noexcept { return newer >= older; }
};
struct NotAbove {
  template <class T>
  bool operator()(T newer, T older) const noexcept { return newer <= older; }
};

}  // namespace morvane::algo
