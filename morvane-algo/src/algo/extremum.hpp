#pragma once
// Extremes of sliding windows of n positions (or of n slots: the NaN-skipping window is the
// fixed window over a block's valid values alone) without a queue and without a branch per
// position, one block at a time or several side by side.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "frame.hpp"
#include "isa.hpp"
#include "lanes.hpp"

namespace morvane::algo::MORVANE_ISA {

// A newer value equal to the extreme replaces it, so the extreme is its latest position.
// `worst` is replaced by every value.
struct NotBelow {
  static constexpr bool highest = true;
  static constexpr bool later_wins_ties = true;
  template <class T>
  bool operator()(T newer, T older) const noexcept { return newer >= older; }
  template <class T>
  static constexpr T worst = -std::numeric_limits<T>::infinity();
};
struct NotAbove {
  static constexpr bool highest = false;
  static constexpr bool later_wins_ties = true;
  template <class T>
  bool operator()(T newer, T older) const noexcept { return newer <= older; }
  template <class T>
  static constexpr T worst = std::numeric_limits<T>::infinity();
};

}  // namespace morvane::algo::MORVANE_ISA

namespace morvane::algo::MORVANE_ISA {

// The extreme of the fixed windows of n positions over one block, without a queue and without
// a branch per position (the van Herk / Gil-Werman scheme): positions from `origin` on are cut
// into runs of n; the window ending at i is the tail of one run, from i - n + 1 to the run's
// end, followed by the head of the next, from its start to i. When a run starts, a backward
// pass over the run before it keeps the extreme of each of its tails; the forward pass keeps
// the extreme of the current head. Ties go to the later position, so the extreme is always
// its latest position. NaN positions carry the worst value (one every other
// replaces); a window holding one gives no result anyway.
template <class T, class Replaces>
class RunExtremes {
 public:
  // The room the tails need: one run.
  static std::size_t room(std::size_t origin, std::size_t end, std::uint64_t n) noexcept {
    return std::min<std::uint64_t>(n, end - origin);
  }

  // `tail_value` and `tail_pos` (null where no positions are wanted) have room() slots.
  RunExtremes(const T* x, std::size_t origin, std::size_t end, std::uint64_t n, T* tail_value,
              std::size_t* tail_pos) noexcept
      : x_(x), origin_(origin), run_(room(origin, end, n)), tv_(tail_value), tp_(tail_pos) {}

  // Advances the head to position i (positions are visited in order from the origin) and
  // returns the extreme of the window of n positions ending at i, cut at the origin when
  // i + 1 - n lies before it; `pos` receives its position.
  MORVANE_INLINE T step(std::size_t i, std::uint64_t n, std::size_t& pos) noexcept {
    if (count_ == 0 && i != origin_) tails_of(i - run_);
    const T v = value(i);
    const bool take = count_ == 0 || Replaces{}(v, head_);  // a run starts, or a new extreme
    head_ = take ? v : head_;
    head_pos_ = pick(take, i, head_pos_);
    count_ = count_ + 1 == run_ ? 0 : count_ + 1;  // i ends its run: the window is that whole run
    pos = head_pos_;
    if (i + 1 - origin_ < n || count_ == 0) return head_;
    const std::size_t j = i + 1 - n - tails_from_;  // the window's start, inside the previous run
    const T tail = tv_[j];
    const bool newer = Replaces{}(head_, tail);
    if (tp_ != nullptr) pos = pick(newer, head_pos_, tp_[j]);
    return newer ? head_ : tail;
  }

 private:
  T value(std::size_t k) const noexcept { return is_valid(x_[k]) ? x_[k] : Replaces::template worst<T>; }
  // A select by mask: which of two positions wins is not predictable, so no branch decides it.
  static std::size_t pick(bool first, std::size_t a, std::size_t b) noexcept {
    const std::size_t mask = -static_cast<std::size_t>(first);
    return (a & mask) | (b & ~mask);
  }

  // The extreme of every tail of the run starting at `first`.
  void tails_of(std::size_t first) noexcept {
    tails_from_ = first;
    std::size_t at = first + run_ - 1;
    T best = value(at);
    tv_[run_ - 1] = best;
    if (tp_ != nullptr) tp_[run_ - 1] = at;
    for (std::size_t k = run_ - 1; k-- > 0;) {
      const T v = value(first + k);
      const bool keep = Replaces{}(best, v);
      best = keep ? best : v;
      at = pick(keep, at, first + k);
      tv_[k] = best;
      if (tp_ != nullptr) tp_[k] = at;
    }
  }

  const T* x_;
  std::size_t origin_;
  std::size_t run_;
  T* tv_;
  std::size_t* tp_;
  std::size_t tails_from_ = 0;
  T head_{};
  std::size_t head_pos_ = 0;
  std::size_t count_ = 0;
};

// What the runs of the lanes know of positions: nothing (values only), the positions the source
// gives with each slot, or none given because slot k is position first + k.
enum class SlotPositions { none, given, consecutive };

// The runs of RunExtremes for K blocks side by side (L = Lanes<T, K>, or Lanes<T, 1> for one):
// the extreme of the windows of n slots over `count` slots of every lane, slot k of every lane
// one vector. The caller supplies the slots in order, `source(k, value, at)` filling in a slot's
// values and (SlotPositions::given) their positions, and receives every window's extreme and its
// position through `sink(k, extreme, position)`. A slot's value must be a number: a NaN is to be
// replaced by a value that every other value replaces before it comes here. Ties go to the later
// slot, or to the earlier one where `Replaces::later_wins_ties` is false (only a strictly higher
// value, or lower, replaces then).
//
// The slots of the previous run live in `values` and `positions` (room() vectors each; positions
// may be null with SlotPositions::none), where the backward pass turns them in place into the
// extremes of their tails: the window ending at slot t of a run needs the tail from slot t + 1 of
// the run before, and slot t is free for the current run's own value by then.
template <class L, class Replaces, SlotPositions P, class Source, class Sink>
MORVANE_INLINE void lane_run_extremes(std::size_t count, std::uint64_t n, typename L::Value* values,
                                      typename L::Count* positions, Source&& source, Sink&& sink,
                                      std::size_t first = 0) noexcept {
  constexpr bool Positions = P != SlotPositions::none;
  constexpr bool consecutive = P == SlotPositions::consecutive;
  using Value = typename L::Value;
  using Count = typename L::Count;
  using Mask = typename L::Mask;
  // Slots hold numbers only, so "not below" is "not less than".
  auto replaces = [](Value newer, Value older) MORVANE_INLINE_LAMBDA -> Mask {
    if constexpr (Replaces::highest && Replaces::later_wins_ties) {
      return L::invert(L::less(newer, older));
    } else if constexpr (Replaces::highest) {
      return L::greater(newer, older);
    } else if constexpr (Replaces::later_wins_ties) {
      return L::invert(L::greater(newer, older));
    } else {
      return L::less(newer, older);
    }
  };
  const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(n, count));
  for (std::size_t base = 0; base < count; base += run) {
    const bool later = base != 0;  // windows reach into the run before
    if (later) {
      const std::size_t before = first + base - run;  // the position of the run before
      Value best = values[run - 1];
      Count best_at{};
      if constexpr (consecutive) {
        best_at = positions[run - 1] = L::count(before + run - 1);
      } else if constexpr (Positions) {
        best_at = positions[run - 1];
      }
      for (std::size_t j = run - 1; j-- > 1;) {
        const Value v = values[j];
        const Mask keep = replaces(best, v);
        best = L::select(keep, best, v);
        values[j] = best;
        if constexpr (Positions) {
          best_at = L::select_count(keep, best_at, consecutive ? L::count(before + j) : positions[j]);
          positions[j] = best_at;
        }
      }
    }
    const std::size_t len = std::min(run, count - base);
    Value head{};
    Count head_at{};
    for (std::size_t t = 0; t < len; ++t) {
      Value v;
      Count at{};
      source(base + t, v, at);
      if constexpr (consecutive) at = L::count(first + base + t);
      if (t == 0) {
        head = v;
        head_at = at;
      } else {
        const Mask take = replaces(v, head);
        head = L::select(take, v, head);
        if constexpr (Positions) head_at = L::select_count(take, at, head_at);
      }
      Value best = head;
      Count best_at = head_at;
      if (later && t + 1 < run) {
        const Value tail = values[t + 1];
        const Mask newer = replaces(head, tail);
        best = L::select(newer, head, tail);
        if constexpr (Positions) best_at = L::select_count(newer, head_at, positions[t + 1]);
      }
      values[t] = v;
      if constexpr (Positions && !consecutive) positions[t] = at;
      sink(base + t, best, best_at);
    }
  }
}

}  // namespace morvane::algo::MORVANE_ISA
