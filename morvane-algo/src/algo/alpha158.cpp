// Fused kernels of qlib's Alpha158 factor set (the module _factors): several features of one
// security's series in one pass, so that the package's factors.alpha158 needs no chains of
// temporaries between the rolling statistics.
//
// Each kernel writes k results stacked in r: result j of the element at position p of the input
// is r[j * len + p], len the inputs' length. The inputs hold ctx.groups securities one after the
// other (0 counts as 1), as for the rolling functions; every position is computed, whatever
// ctx.start and ctx.end, and no flag is read.
//
// Windows are pandas' rolling(n, min_periods=1): the last n positions with their NaN left out,
// a result wherever one of them holds a value. Where a result counts positions (the days of a
// window, the day of its highest value), a window reaching before the series' first valid value
// starts there: qlib's series of a security begins on its listing day. Sums over a window are
// kept in double, for float inputs too, entering and leaving as the window slides.

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "morvane/algo/kernels.hpp"
#include "scratch.hpp"
#include "sorted_window.hpp"

namespace morvane::algo::MORVANE_ISA {
namespace {

// qlib's constant against a zero denominator, as its expressions write it.
inline constexpr double kEps = 1e-12;

// NumPy's maximum and minimum: NaN wins.
template <class T>
inline T nan_max(T a, T b) noexcept {
  return a != a ? a : (b != b ? b : (a > b ? a : b));
}
template <class T>
inline T nan_min(T a, T b) noexcept {
  return a != a ? a : (b != b ? b : (a < b ? a : b));
}

// What a window holds: finite values. pandas' rolling windows read an infinity as NaN (a ratio
// over a day of zero volume is one), and qlib's rolling features with them.
template <class T>
inline bool held(T x) noexcept {
  return std::isfinite(x);
}

template <class T>
std::size_t first_valid(const T* x, std::size_t len) noexcept {
  std::size_t i = 0;
  while (i < len && !held(x[i])) ++i;
  return i;
}

// Runs body(offset, len) for every security's block, in parallel, as run_blocks does.
template <class Body>
void for_each_block(const Context& ctx, std::size_t total, Body&& body) noexcept {
  const BlockLayout layout(ctx, total);
  if (layout.blocks == 0) return;
  const std::size_t len = layout.block_len;
  const std::size_t per_task = std::max<std::size_t>(1, (kTaskElements + len - 1) / len);
  const std::size_t tasks = (layout.blocks + per_task - 1) / per_task;
  parallel_for(tasks, [&](std::size_t t) {
    const std::size_t last = std::min(layout.blocks, (t + 1) * per_task);
    for (std::size_t b = t * per_task; b < last; ++b) body(b * len, std::min(len, total - b * len));
  });
}

Status check_stacked(std::size_t r_len, std::size_t len, std::size_t results) noexcept {
  return r_len == results * len ? kOk : Status::length_mismatch(r_len, results * len);
}

// ------------------------------------------------------------------ k-bar shapes and price ratios

template <class T>
void kbar_block(T* r, std::size_t total, const T* o, const T* h, const T* l, const T* c, const T* vw,
                std::size_t len) noexcept {
  const T eps = static_cast<T>(kEps);
  T* out[13];
  for (std::size_t j = 0; j < 13; ++j) out[j] = r + j * total;
  for (std::size_t i = 0; i < len; ++i) {
    const T oi = o[i], hi = h[i], li = l[i], ci = c[i];
    const T range = hi - li + eps;
    const T body = ci - oi;
    const T upper = hi - nan_max(oi, ci);
    const T lower = nan_min(oi, ci) - li;
    const T shift = T(2) * ci - hi - li;
    out[0][i] = body / oi;          // KMID
    out[1][i] = (hi - li) / oi;     // KLEN
    out[2][i] = body / range;       // KMID2
    out[3][i] = upper / oi;         // KUP
    out[4][i] = upper / range;      // KUP2
    out[5][i] = lower / oi;         // KLOW
    out[6][i] = lower / range;      // KLOW2
    out[7][i] = shift / oi;         // KSFT
    out[8][i] = shift / range;      // KSFT2
    out[9][i] = oi / ci;            // OPEN0
    out[10][i] = hi / ci;           // HIGH0
    out[11][i] = li / ci;           // LOW0
    out[12][i] = vw[i] / ci;        // VWAP0
  }
}

// ------------------------------------------------------------------ up and down moves

// d = x[i] - x[i - 1]. Counting features (with `counts`): the share of the window's days (from
// the first valid value on) with x above (below) the day before; a NaN on either day makes a day
// of neither kind. Sums: of max(d, 0), max(-d, 0) and |d| over the window's valid d, NaN without
// one. Where no valid d of the window differs from 0, the sums are 0 exactly (running sums could
// leave a residue there, which the 1e-12 of the denominator would magnify).
template <class T>
void moves_block(T* r, std::size_t total, const T* x, std::size_t len, std::uint64_t n, bool counts) noexcept {
  const std::size_t first = first_valid(x, len);
  T* out[6] = {};
  for (std::size_t j = 0; j < (counts ? 6u : 3u); ++j) out[j] = r + j * total;  // r holds no more
  T** sums = counts ? out + 3 : out;
  auto move = [&](std::size_t i) { return i == 0 ? kNaN<double> : double(x[i]) - double(x[i - 1]); };
  std::uint64_t ups = 0, downs = 0, valid = 0, nonzero = 0;
  double gain = 0, loss = 0, abs_sum = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double d = move(i);
    if (held(d)) {
      ++valid;
      nonzero += d != 0;
      ups += d > 0;
      downs += d < 0;
      gain += d > 0 ? d : 0.0;
      loss += d < 0 ? -d : 0.0;
      abs_sum += std::fabs(d);
    }
    if (i >= n) {
      const double old = move(i - n);
      if (held(old)) {
        --valid;
        nonzero -= old != 0;
        ups -= old > 0;
        downs -= old < 0;
        gain -= old > 0 ? old : 0.0;
        loss -= old < 0 ? -old : 0.0;
        abs_sum -= std::fabs(old);
      }
    }
    if (nonzero == 0) gain = loss = abs_sum = 0;
    if (counts) {
      if (i < first) {
        out[0][i] = out[1][i] = out[2][i] = kNaN<T>;
      } else {
        const double days = static_cast<double>(std::min<std::uint64_t>(n, i - first + 1));
        const double up_share = static_cast<double>(ups) / days, down_share = static_cast<double>(downs) / days;
        out[0][i] = static_cast<T>(up_share);
        out[1][i] = static_cast<T>(down_share);
        out[2][i] = static_cast<T>(up_share - down_share);
      }
    }
    if (valid == 0) {
      sums[0][i] = sums[1][i] = sums[2][i] = kNaN<T>;
    } else {
      const double denominator = abs_sum + kEps;
      sums[0][i] = static_cast<T>(gain / denominator);
      sums[1][i] = static_cast<T>(loss / denominator);
      sums[2][i] = static_cast<T>((gain - loss) / denominator);
    }
  }
}

// ------------------------------------------------------------------ highest and lowest days

// Positions of a window's candidates for its extreme, oldest first. Pushing a value drops the
// candidates it beats strictly: of equal values the oldest stays in front, so the front is the
// first day holding the extreme, as numpy's argmax has it. The slots hold every position of the
// block at most once, so the queue never wraps.
class Candidates {
 public:
  explicit Candidates(std::size_t* slots) noexcept : slots_(slots) {}
  bool empty() const noexcept { return head_ == tail_; }
  std::size_t front() const noexcept { return slots_[head_]; }
  std::size_t back() const noexcept { return slots_[tail_ - 1]; }
  void pop_front() noexcept { ++head_; }
  void pop_back() noexcept { --tail_; }
  void push_back(std::size_t p) noexcept { slots_[tail_++] = p; }

 private:
  std::size_t* slots_;
  std::size_t head_ = 0, tail_ = 0;
};

template <class Beats, class T>
inline void slide(Candidates& q, const T* x, std::size_t i, std::uint64_t n) noexcept {
  if (held(x[i])) {
    while (!q.empty() && Beats{}(x[i], x[q.back()])) q.pop_back();
    q.push_back(i);
  }
  while (!q.empty() && q.front() + n <= i) q.pop_front();
}

struct Above {
  template <class T>
  bool operator()(T a, T b) const noexcept { return a > b; }
};
struct Below {
  template <class T>
  bool operator()(T a, T b) const noexcept { return a < b; }
};

// MAX = max(high) / close, MIN = min(low) / close, RSV = (close - min) / (max - min + 1e-12);
// IMAX, IMIN: the day of the window's first highest high (lowest low), counted from 1 at the
// window's first day (a window reaching before the series' first valid value starts there), over
// n; IMXD = (IMAX - IMIN) over n, of the counts. NaN days take no part.
template <class T>
bool extremes_block(T* r, std::size_t total, const T* h, const T* l, const T* c, std::size_t len,
                    std::uint64_t n) noexcept {
  Scratch<std::size_t> slots(2 * len);
  if (!slots) return false;
  Candidates highs(slots.get()), lows(slots.get() + len);
  const std::size_t first_high = first_valid(h, len), first_low = first_valid(l, len);
  const double periods = static_cast<double>(n);
  T* out[6];
  for (std::size_t j = 0; j < 6; ++j) out[j] = r + j * total;
  for (std::size_t i = 0; i < len; ++i) {
    slide<Above>(highs, h, i, n);
    slide<Below>(lows, l, i, n);
    const double ci = c[i];
    const double top = highs.empty() ? kNaN<double> : double(h[highs.front()]);
    const double bottom = lows.empty() ? kNaN<double> : double(l[lows.front()]);
    out[0][i] = static_cast<T>(top / ci);
    out[1][i] = static_cast<T>(bottom / ci);
    out[2][i] = static_cast<T>((ci - bottom) / (top - bottom + kEps));
    const std::size_t window = i + 1 > n ? i + 1 - n : 0;
    const double day_high = highs.empty() ? kNaN<double>
                                          : static_cast<double>(highs.front() - std::max(window, first_high) + 1);
    const double day_low = lows.empty() ? kNaN<double>
                                        : static_cast<double>(lows.front() - std::max(window, first_low) + 1);
    out[3][i] = static_cast<T>(day_high / periods);
    out[4][i] = static_cast<T>(day_low / periods);
    out[5][i] = static_cast<T>((day_high - day_low) / periods);
  }
  return true;
}

// ------------------------------------------------------------------ quantiles and rank

// QTLU, QTLD: the 0.8 and 0.2 quantiles of the window's valid values (p = (m - 1) q, linear
// between the neighbouring order statistics), over close. RANK: pandas' rolling rank(pct=True)
// of the current value, ties averaged: (below + (equal + 1) / 2) / m; NaN where the current
// value is NaN.
template <class T>
bool order_block(T* r, std::size_t total, const T* x, std::size_t len, std::uint64_t n) noexcept {
  T* upper = r;
  T* lower = r + total;
  T* rank = r + 2 * total;
  auto quantile = [](const SortedWindow<T>& window, std::size_t m, double q) {
    const double pos = static_cast<double>(m - 1) * q;
    const double lo = std::floor(pos);
    const double frac = pos - lo;
    const std::size_t a = std::min(static_cast<std::size_t>(lo), m - 1);
    if (frac == 0) return double(window[a]);
    const std::size_t b = std::min(a + 1, m - 1);
    return (1.0 - frac) * double(window[a]) + frac * double(window[b]);
  };
  return slide_sorted_window(x, 0, len, n, [&](std::size_t i, const SortedWindow<T>& window,
                                                typename SortedWindow<T>::Place place) {
    const T v = x[i];
    const std::size_t m = window.size();
    if (m == 0) {
      upper[i] = lower[i] = rank[i] = kNaN<T>;
      return;
    }
    upper[i] = static_cast<T>(quantile(window, m, 0.8) / double(v));
    lower[i] = static_cast<T>(quantile(window, m, 0.2) / double(v));
    if (!is_valid(v)) {
      rank[i] = kNaN<T>;
      return;
    }
    const std::size_t equal = place.not_above - place.below;
    rank[i] = static_cast<T>((static_cast<double>(place.below) + static_cast<double>(equal + 1) * 0.5) /
                             static_cast<double>(m));
  });
}

// ------------------------------------------------------------------ moments of a window

// Running sums of a window's valid values, in double, entering and leaving as it slides. The
// values are taken less a reference (the series' first valid value), which keeps the sums of
// price levels small and their differences exact to more digits. An empty window starts its sums
// again from 0. As pandas does, a window whose values all equal the run of equal values that
// entered last has a standard deviation of exactly 0: running sums would leave a residue there,
// which a ratio such as WVMA (over a mean + 1e-12) would magnify without bound.
struct Sums {
  double count = 0, sum = 0, squares = 0;
  double last = kNaN<double>;  // the value that entered last, and how many equal ones entered in a row
  double run = 0;
  void enter(double v) noexcept {
    count += 1;
    sum += v;
    squares += v * v;
    run = v == last ? run + 1 : 1;
    last = v;
  }
  void leave(double v) noexcept {
    count -= 1;
    sum -= v;
    squares -= v * v;
    if (count == 0) sum = squares = 0;
  }
  // (count - 1) times the variance: the sum of squared deviations, not below 0.
  double deviations() const noexcept { return run >= count ? 0.0 : std::max(squares - sum * sum / count, 0.0); }
  // pandas' rolling std (divisor count - 1): NaN for fewer than 2 values.
  double std_dev() const noexcept { return count < 2 ? kNaN<double> : std::sqrt(deviations() / (count - 1)); }
  // A window of equal values has their value as its mean, free of the residue too.
  double mean() const noexcept { return count == 0 ? kNaN<double> : run >= count ? last : sum / count; }
};

template <class T>
double reference_of(const T* x, std::size_t len) noexcept {
  const std::size_t first = first_valid(x, len);
  return first < len ? double(x[first]) : 0.0;
}

// qlib blanks a correlation (an R²) where a rolling standard deviation is this close to 0
// (np.isclose(std, 0, atol=2e-05)).
inline constexpr double kQuietStd = 2e-05;

// ROC = close[i - n] / close, MA = mean / close, STD = std / close, BETA = slope / close (the
// slope of close on the positions of its valid values), RSQR: the R² of that line (NaN where the
// std is within 2e-05 of 0), RESI = (close - its fitted value) / close.
template <class T>
void trend_block(T* r, std::size_t total, const T* x, std::size_t len, std::uint64_t n) noexcept {
  T* out[6];
  for (std::size_t j = 0; j < 6; ++j) out[j] = r + j * total;
  const double ref = reference_of(x, len);
  Sums y;
  double t_sum = 0, t_squares = 0, ty_sum = 0;  // positions t of the valid values, and t * y
  for (std::size_t i = 0; i < len; ++i) {
    if (held(x[i])) {
      const double v = double(x[i]) - ref, t = static_cast<double>(i);
      y.enter(v);
      t_sum += t;
      t_squares += t * t;
      ty_sum += t * v;
    }
    if (i >= n && held(x[i - n])) {
      const double v = double(x[i - n]) - ref, t = static_cast<double>(i - n);
      y.leave(v);
      t_sum -= t;
      t_squares -= t * t;
      ty_sum -= t * v;
      if (y.count == 0) t_sum = t_squares = ty_sum = 0;
    }
    const double c = x[i];
    out[0][i] = i >= n ? static_cast<T>(double(x[i - n]) / c) : kNaN<T>;
    const double m = y.count;
    out[1][i] = static_cast<T>((ref + y.mean()) / c);
    const double std_dev = y.std_dev();
    out[2][i] = static_cast<T>(std_dev / c);
    // m * Σty - Σt Σy and m * Σt² - (Σt)²: exact in t (whole numbers), over m > 1 values
    const double sxy = m * ty_sum - t_sum * y.sum;
    const double sxx = m * t_squares - t_sum * t_sum;
    const double slope = m < 2 ? kNaN<double> : sxy / sxx;
    out[3][i] = static_cast<T>(slope / c);
    const double syy = m * y.squares - y.sum * y.sum;
    out[4][i] = std_dev <= kQuietStd || m < 2 ? kNaN<T> : static_cast<T>(sxy * sxy / (sxx * syy));
    const double fitted = (y.sum - slope * t_sum) / m + slope * static_cast<double>(i);
    out[5][i] = held(x[i]) ? static_cast<T>((c - ref - fitted) / c) : kNaN<T>;
  }
}

// The correlation of x and y over the window's pairs where both are valid (pandas' rolling corr:
// NaN for fewer than 2 pairs), NaN where the std of x or of y, each over its own valid values, is
// within 2e-05 of 0.
template <class T>
void corr_block(T* r, const T* x, const T* y, std::size_t len, std::uint64_t n) noexcept {
  const double x_ref = reference_of(x, len), y_ref = reference_of(y, len);
  Sums xs, ys, px, py;  // each alone, and over the pairs
  double products = 0;
  auto slide = [&](std::size_t k, double sign) {
    const bool xv = held(x[k]), yv = held(y[k]);
    const double a = double(x[k]) - x_ref, b = double(y[k]) - y_ref;
    if (sign > 0) {
      if (xv) xs.enter(a);
      if (yv) ys.enter(b);
      if (xv && yv) {
        px.enter(a);
        py.enter(b);
        products += a * b;
      }
    } else {
      if (xv) xs.leave(a);
      if (yv) ys.leave(b);
      if (xv && yv) {
        px.leave(a);
        py.leave(b);
        products -= a * b;
        if (px.count == 0) products = 0;
      }
    }
  };
  for (std::size_t i = 0; i < len; ++i) {
    slide(i, 1);
    if (i >= n) slide(i - n, -1);
    const double m = px.count;
    if (m < 2 || !(xs.std_dev() > kQuietStd) || !(ys.std_dev() > kQuietStd)) {
      r[i] = kNaN<T>;
      continue;
    }
    const double sxy = m * products - px.sum * py.sum;
    const double sxx = m * px.squares - px.sum * px.sum, syy = m * py.squares - py.sum * py.sum;
    r[i] = static_cast<T>(sxy / std::sqrt(sxx * syy));
  }
}

// VMA = mean(volume) / (volume + 1e-12), VSTD = std(volume) / (volume + 1e-12), WVMA = std(w) /
// (mean(w) + 1e-12), w the weighted moves |close / close the day before - 1| * volume.
template <class T>
void volume_block(T* r, std::size_t total, const T* v, const T* w, std::size_t len, std::uint64_t n) noexcept {
  const double v_ref = reference_of(v, len);
  Sums vs, ws;
  for (std::size_t i = 0; i < len; ++i) {
    if (held(v[i])) vs.enter(double(v[i]) - v_ref);
    if (held(w[i])) ws.enter(double(w[i]));
    if (i >= n) {
      if (held(v[i - n])) vs.leave(double(v[i - n]) - v_ref);
      if (held(w[i - n])) ws.leave(double(w[i - n]));
    }
    const double den = double(v[i]) + kEps;
    r[i] = static_cast<T>((v_ref + vs.mean()) / den);
    r[total + i] = static_cast<T>(vs.std_dev() / den);
    r[2 * total + i] = static_cast<T>(ws.std_dev() / (ws.mean() + kEps));
  }
}

template <class T>
void fill_all(std::span<T> r) noexcept {
  std::fill(r.begin(), r.end(), kNaN<T>);
}

}  // namespace

template <class T>
Status ta_a158_kbar(const Context& ctx, std::span<T> r, std::span<const T> open, std::span<const T> high,
                    std::span<const T> low, std::span<const T> close, std::span<const T> vwap) {
  const std::size_t total = close.size();
  if (auto status = check_lengths(total, open.size(), high.size(), low.size(), vwap.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 13); !status) return status;
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    kbar_block(r.data() + at, total, open.data() + at, high.data() + at, low.data() + at, close.data() + at,
               vwap.data() + at, len);
  });
  return kOk;
}

template <class T>
Status ta_a158_moves(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods) {
  const std::size_t total = input.size();
  const bool counts = total != 0 && r.size() == 6 * total;
  if (auto status = check_stacked(r.size(), total, counts ? 6 : 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    moves_block(r.data() + at, total, input.data() + at, len, periods, counts);
  });
  return kOk;
}

template <class T>
Status ta_a158_extremes(const Context& ctx, std::span<T> r, std::span<const T> high, std::span<const T> low,
                        std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_lengths(total, high.size(), low.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 6); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  bool ok = true;
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    if (!extremes_block(r.data() + at, total, high.data() + at, low.data() + at, close.data() + at, len, periods)) {
      ok = false;
    }
  });
  if (!ok) fill_all(r);
  return kOk;
}

template <class T>
Status ta_a158_order(const Context& ctx, std::span<T> r, std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_stacked(r.size(), total, 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  bool ok = true;
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    if (!order_block(r.data() + at, total, close.data() + at, len, periods)) ok = false;
  });
  if (!ok) fill_all(r);
  return kOk;
}

template <class T>
Status ta_a158_trend(const Context& ctx, std::span<T> r, std::span<const T> close, std::uint64_t periods) {
  const std::size_t total = close.size();
  if (auto status = check_stacked(r.size(), total, 6); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    trend_block(r.data() + at, total, close.data() + at, len, periods);
  });
  return kOk;
}

template <class T>
Status ta_a158_corr(const Context& ctx, std::span<T> r, std::span<const T> x, std::span<const T> y,
                    std::uint64_t periods) {
  if (auto status = check_lengths(r.size(), x.size(), y.size()); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_block(ctx, r.size(), [&](std::size_t at, std::size_t len) {
    corr_block(r.data() + at, x.data() + at, y.data() + at, len, periods);
  });
  return kOk;
}

template <class T>
Status ta_a158_volume(const Context& ctx, std::span<T> r, std::span<const T> volume, std::span<const T> weighted,
                      std::uint64_t periods) {
  const std::size_t total = volume.size();
  if (auto status = check_lengths(total, weighted.size()); !status) return status;
  if (auto status = check_stacked(r.size(), total, 3); !status) return status;
  if (periods == 0) return Status::invalid_parameter("periods must be 1 or more");
  for_each_block(ctx, total, [&](std::size_t at, std::size_t len) {
    volume_block(r.data() + at, total, volume.data() + at, weighted.data() + at, len, periods);
  });
  return kOk;
}

#define MORVANE_INSTANTIATE(T)                                                                                  \
  template Status ta_a158_kbar<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,        \
                                  std::span<const T>, std::span<const T>, std::span<const T>);                 \
  template Status ta_a158_moves<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_extremes<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,    \
                                      std::span<const T>, std::uint64_t);                                      \
  template Status ta_a158_order<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_trend<T>(const Context&, std::span<T>, std::span<const T>, std::uint64_t);           \
  template Status ta_a158_corr<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,        \
                                  std::uint64_t);                                                              \
  template Status ta_a158_volume<T>(const Context&, std::span<T>, std::span<const T>, std::span<const T>,      \
                                    std::uint64_t);
MORVANE_INSTANTIATE(float)
MORVANE_INSTANTIATE(double)
#undef MORVANE_INSTANTIATE

}  // namespace morvane::algo::MORVANE_ISA
