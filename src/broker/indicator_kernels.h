#pragma once
// Row-at-a-time kernels of the indicator functions. The whole-column functions (indicators.h) and
// the indicator snapshot both run these, so a value of a snapshot is bit for bit the value of the
// series at that row. Internal to the broker library.
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"

namespace brontix::indicators::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Weight of a span-n exponential mean: 2 / (n + 1). Throws ValueError when n < 1.
inline double span_alpha(int n) {
  if (n < 1) throw ValueError("span must satisfy: span >= 1");
  return 2.0 / (static_cast<double>(n) + 1.0);
}

// Weight of a Wilder mean of period n: 1 / n. Throws ValueError when n < 1.
inline double wilder_alpha(int n) {
  if (n < 1) throw ValueError("Wilder period must be at least 1, got " + std::to_string(n));
  return 1.0 / static_cast<double>(n);
}

// The largest of three values, ignoring NaN; NaN when all three are NaN.
inline double nanmax3(double a, double b, double c) {
  double m = a;
  if (b == b && !(m >= b)) m = b;
  if (c == c && !(m >= c)) m = c;
  return m;
}

// Recursive exponential mean with weight alpha, no bias correction. The first defined input seeds
// the mean; every following input x moves it to y + alpha * (x - y). The mean is NaN until seeded.
// A NaN input after the seed leaves the mean unchanged and decays the old mean's weight, so the
// next defined input x gives (w * y + alpha * x) / (w + alpha) with w = (1 - alpha)^(k + 1) after
// k missing inputs. A weight of 1 makes the mean its latest input.
class Ewm {
 public:
  explicit Ewm(double alpha) : alpha_(alpha), keep_(1.0 - alpha) {}

  double next(double x) {
    if (x == x) {
      if (!seeded_) {
        y_ = x;
        seeded_ = true;
      } else if (!gap_) {
        y_ = alpha_ == 1.0 ? x : y_ + alpha_ * (x - y_);
      } else {
        const double w = old_ * keep_;
        if (x != y_) y_ = (w * y_ + alpha_ * x) / (w + alpha_);
        old_ = 1.0;
        gap_ = false;
      }
    } else if (seeded_) {
      old_ *= keep_;
      gap_ = true;
    }
    return y_;
  }

 private:
  double alpha_, keep_;
  double y_ = kNaN;
  double old_ = 1.0;  // weight of the mean across missing inputs
  bool seeded_ = false, gap_ = false;
};

// True range of one bar against the previous close `pc` (NaN on the first bar): the largest of
// high - low, |high - pc| and |low - pc|, ignoring NaN terms.
inline double true_range(double high, double low, double pc) {
  return nanmax3(high - low, std::fabs(high - pc), std::fabs(low - pc));
}

// RSI of one row from the Wilder means of gains and losses; 50 where it is not defined.
inline double rsi_value(double up, double dn) {
  const double rs = up / (dn == 0.0 ? kNaN : dn);
  const double r = 100.0 - 100.0 / (1.0 + rs);
  return r == r ? r : 50.0;
}

// RSI of a close series, one close at a time.
class RsiKernel {
 public:
  explicit RsiKernel(int n) : up_(wilder_alpha(n)), dn_(wilder_alpha(n)) {}
  // Takes the next close; value() then gives the RSI of that row.
  void update(double close) {
    const double d = close - prev_;  // NaN on the first row
    prev_ = close;
    const double gain = d < 0.0 ? 0.0 : d;  // NaN stays NaN
    const double loss = d > 0.0 ? 0.0 : -d;
    up_v_ = up_.next(gain);
    dn_v_ = dn_.next(loss);
  }
  double value() const { return rsi_value(up_v_, dn_v_); }
  double next(double close) {
    update(close);
    return value();
  }

 private:
  Ewm up_, dn_;
  double prev_ = kNaN, up_v_ = kNaN, dn_v_ = kNaN;
};

// ATR of a bar table, one bar at a time.
class AtrKernel {
 public:
  explicit AtrKernel(int n) : mean_(wilder_alpha(n)) {}
  double next(double high, double low, double close) {
    const double tr = true_range(high, low, pc_);
    pc_ = close;
    return mean_.next(tr);
  }

 private:
  Ewm mean_;
  double pc_ = kNaN;
};

// MACD histogram (12, 26, 9) of a close series, one close at a time.
class MacdKernel {
 public:
  MacdKernel() : fast_(span_alpha(12)), slow_(span_alpha(26)), signal_(span_alpha(9)) {}
  double next(double close) {
    const double line = fast_.next(close) - slow_.next(close);
    return line - signal_.next(line);
  }

 private:
  Ewm fast_, slow_, signal_;
};

// ADX of a bar table, one bar at a time; 0 where it is not defined.
class AdxKernel {
 public:
  explicit AdxKernel(int n)
      : plus_(wilder_alpha(n)),
        minus_(wilder_alpha(n)),
        atr_(wilder_alpha(n)),
        adx_(wilder_alpha(n)) {}
  double next(double h, double l, double c) {
    const double up = h - ph_;  // NaN on the first row
    const double dn = pl_ - l;
    const double plus = (up > dn && up > 0.0) ? up : 0.0;
    const double minus = (dn > up && dn > 0.0) ? dn : 0.0;
    const double tr = true_range(h, l, pc_);
    ph_ = h;
    pl_ = l;
    pc_ = c;
    const double atr_s = atr_.next(tr);
    const double div = atr_s == 0.0 ? kNaN : atr_s;
    const double pdi = (100.0 * plus_.next(plus)) / div;
    const double mdi = (100.0 * minus_.next(minus)) / div;
    const double sum = pdi + mdi;
    const double dx = (std::fabs(pdi - mdi) / (sum == 0.0 ? kNaN : sum)) * 100.0;
    const double a = adx_.next(dx);
    return a == a ? a : 0.0;
  }

 private:
  Ewm plus_, minus_, atr_, adx_;
  double ph_ = kNaN, pl_ = kNaN, pc_ = kNaN;
};

}  // namespace brontix::indicators::detail
