// Technical indicators over whole columns; the per-row formulas live in indicator_kernels.h.
#include "broker/indicators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "broker/indicator_kernels.h"
#include "core/errors.h"

namespace brontix {
namespace {

using indicators::detail::kNaN;

// Throws ValueError unless high, low and close have one value per row.
void check_hlc(const BarTable& df) {
  if (df.high.size() != df.close.size() || df.low.size() != df.close.size())
    throw ValueError("bar table columns high, low and close differ in length");
}

}  // namespace

std::vector<double> ema(std::span<const double> s, int n) {
  indicators::detail::Ewm mean(indicators::detail::span_alpha(n));
  std::vector<double> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = mean.next(s[i]);
  return out;
}

std::vector<double> rsi(std::span<const double> close, int n) {
  indicators::detail::RsiKernel k(n);
  std::vector<double> out(close.size());
  for (std::size_t i = 0; i < close.size(); ++i) out[i] = k.next(close[i]);
  return out;
}

std::vector<double> atr(const BarTable& df, int n) {
  indicators::detail::AtrKernel k(n);
  check_hlc(df);
  const double *h = df.high.data(), *l = df.low.data(), *c = df.close.data();
  std::vector<double> out(df.close.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = k.next(h[i], l[i], c[i]);
  return out;
}

std::vector<double> macd_hist(std::span<const double> close) {
  indicators::detail::MacdKernel k;
  std::vector<double> out(close.size());
  for (std::size_t i = 0; i < close.size(); ++i) out[i] = k.next(close[i]);
  return out;
}

std::vector<double> adx(const BarTable& df, int n) {
  indicators::detail::AdxKernel k(n);
  check_hlc(df);
  const double *h = df.high.data(), *l = df.low.data(), *c = df.close.data();
  std::vector<double> out(df.close.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = k.next(h[i], l[i], c[i]);
  return out;
}

// Each full window is summed in row order, oldest first:
//   m0 = (sum of x) / n;  mid = m0 + (sum of (x - m0)) / n;  sd = sqrt((sum of (x - mid)^2) / n).
// The correction term makes the mean of a constant window that constant exactly (so its deviation
// is exactly 0). Rows are computed eight at a time in vector lanes; every lane performs the same
// IEEE operations in the same order as the one-row form, so the values do not depend on the
// grouping.
namespace {

// Mean and deviation of the window x[0..w) of one row.
inline void window_stats(const double* x, std::size_t w, double dn, double& mid, double& sd) {
  double s = x[0];
  for (std::size_t j = 1; j < w; ++j) s += x[j];
  const double m0 = s / dn;
  double e = x[0] - m0;
  for (std::size_t j = 1; j < w; ++j) e += x[j] - m0;
  mid = m0 + e / dn;
  double d = x[0] - mid;
  double q = d * d;
  for (std::size_t j = 1; j < w; ++j) {
    d = x[j] - mid;
    q += d * d;
  }
  sd = std::sqrt(q / dn);
}

using V2 = double __attribute__((vector_size(16)));

inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// window_stats of the eight rows whose windows start at x[0], ..., x[7], in the lanes of K
// two-lane vectors (independent sums, so the additions of different rows overlap).
constexpr int K = 4;
constexpr std::size_t kRows = 2 * K;

inline void window_stats8(const double* x, std::size_t w, double dn, double* mid, double* sd) {
  V2 a[K], m[K];
#pragma GCC unroll 16
  for (int r = 0; r < K; ++r) a[r] = load2(x + 2 * r);
  for (std::size_t j = 1; j < w; ++j) {
#pragma GCC unroll 16
    for (int r = 0; r < K; ++r) a[r] += load2(x + j + 2 * r);
  }
#pragma GCC unroll 16
  for (int r = 0; r < K; ++r) {
    m[r] = a[r] / dn;
    a[r] = load2(x + 2 * r) - m[r];
  }
  for (std::size_t j = 1; j < w; ++j) {
#pragma GCC unroll 16
    for (int r = 0; r < K; ++r) a[r] += load2(x + j + 2 * r) - m[r];
  }
#pragma GCC unroll 16
  for (int r = 0; r < K; ++r) {
    m[r] = m[r] + a[r] / dn;  // the corrected mean
    const V2 d = load2(x + 2 * r) - m[r];
    a[r] = d * d;
  }
  for (std::size_t j = 1; j < w; ++j) {
#pragma GCC unroll 16
    for (int r = 0; r < K; ++r) {
      const V2 d = load2(x + j + 2 * r) - m[r];
      a[r] += d * d;
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < K; ++r) {
    const V2 v = a[r] / dn;
    mid[2 * r] = m[r][0];
    mid[2 * r + 1] = m[r][1];
    sd[2 * r] = std::sqrt(v[0]);
    sd[2 * r + 1] = std::sqrt(v[1]);
  }
}

}  // namespace

Bollinger bollinger(std::span<const double> close, int n, double k) {
  if (n < 0) throw ValueError("window must be an integer 0 or greater");
  const std::size_t rows = close.size();
  Bollinger b{std::vector<double>(rows, kNaN), std::vector<double>(rows, kNaN),
              std::vector<double>(rows, kNaN)};
  const auto w = static_cast<std::size_t>(n);
  if (w == 0 || rows < w) return b;
  const double dn = static_cast<double>(n);
  std::size_t t = w - 1;  // first row with a full window; its window starts at close[t + 1 - w]
  const auto band = [&](std::size_t row, double mid, double sd) {
    const double ksd = k * sd;
    b.lower[row] = mid - ksd;
    b.mid[row] = mid;
    b.upper[row] = mid + ksd;
  };
  double mid[kRows], sd[kRows];
  for (; t + kRows <= rows; t += kRows) {
    window_stats8(close.data() + (t + 1 - w), w, dn, mid, sd);
    for (std::size_t i = 0; i < kRows; ++i) band(t + i, mid[i], sd[i]);
  }
  for (; t < rows; ++t) {
    window_stats(close.data() + (t + 1 - w), w, dn, mid[0], sd[0]);
    band(t, mid[0], sd[0]);
  }
  return b;
}

}  // namespace brontix
