/*
 * Builds one Market per instrument and answers money questions from their quotes. The constructor
 * works in passes: it finds which crosses can be quoted from two USD legs, creates the feeds and
 * loads their history, connects the crosses to their legs, and last searches out how each
 * reachable currency converts into the account currency. Afterwards profit, margin and tick_value
 * go through rate, which walks such a chain using the bids from tick. Positions in the instrument
 * list, markets_ and the chain steps are the same index, so that order must not change after
 * construction.
 */
#include "broker/sim/markets.h"

#include <cmath>
#include <deque>
#include <exception>

#include "broker/sim/calendar.h"
#include "broker/sim/history_file.h"
#include "core/log.h"

namespace brontix::sim {

namespace {

constexpr const char* kPivot = "USD";

// The instrument linking `currency` with USD: its index and whether its bid is the value of
// one USD (USDJPY for JPY) rather than of one `currency` (EURUSD for EUR); none when there is
// none or it is all-week.
std::optional<std::pair<std::size_t, bool>> leg_of(const std::vector<SimInstrument>& all,
                                                   const std::string& currency) {
  // The first match in list order wins, so a second instrument for the same pair is not used as a
  // leg.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& s = all[i];
    if (s.all_week) continue;
    if (s.currency_base == currency && s.currency_profit == kPivot) return std::pair{i, false};
    if (s.currency_base == kPivot && s.currency_profit == currency) return std::pair{i, true};
  }
  return std::nullopt;
}

}  // namespace

Markets::Markets(const std::vector<SimInstrument>& instruments, const MarketsOptions& options,
                 std::int64_t now_second)
    : account_currency_(options.account_currency) {
  const auto now_minute = static_cast<std::int32_t>(floor_div(now_second, kMinute));
  // The replay reaches back over the history kept and to where stops were last checked.
  const std::int64_t from_minute =
      std::min<std::int64_t>(now_minute - options.history_days * 1440LL,
                             floor_div(std::min(options.replay_from_second, now_second), kMinute));
  // Rounded down to the start of a server day, and at most 402 days back before rounding, however
  // old replay_from_second is.
  const auto first = static_cast<std::int32_t>(
      floor_div(std::max<std::int64_t>(from_minute, now_minute - 402LL * 1440), 1440) * 1440);
  // Two days more than the replay window are requested from the file.
  const std::int64_t keep_minutes = now_minute - first + 2 * 1440;

  // Crosses: base and profit currency both other than USD, each with a leg against USD.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> legs(instruments.size());
  std::vector<std::pair<bool, bool>> inverted(instruments.size());
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const auto& s = instruments[i];
    // An instrument with USD on either side is not a cross. As leg_of returns just such
    // instruments, a leg is never itself derived, which PriceFeed::derive requires.
    if (s.all_week || s.currency_base == kPivot || s.currency_profit == kPivot ||
        s.currency_base == s.currency_profit) {
      continue;
    }
    const auto a = leg_of(instruments, s.currency_base);
    const auto b = leg_of(instruments, s.currency_profit);
    // With one leg missing the instrument is treated like a non-cross, with its own history file
    // or synthetic prices.
    if (!a || !b) continue;
    legs[i] = std::pair{a->first, b->first};
    inverted[i] = {a->second, b->second};
  }

  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const auto& inst = instruments[i];
    // Held by pointer so that a Market stays at one address while markets_ grows; derived feeds
    // keep pointers to the feeds of their legs.
    auto m = std::make_unique<Market>(inst, options.seed, options.offset_seconds,
                                      options.always_open, options.history_days);
    m->scale = std::pow(10.0, inst.digits);
    if (!options.history_dir.empty() && !legs[i]) {
      const auto file = options.history_dir / (inst.base + "_M1.csv");
      std::error_code ec;
      // The error_code form does not throw, so a missing file or folder just leaves synthetic
      // prices, without a warning.
      if (std::filesystem::exists(file, ec)) {
        try {
          HistoryRead read = read_m1_history(file, inst.digits, keep_minutes);
          if (read.skipped > 0) {
            logger("mt5").warn(
                "Simulator: {} ima {} neispravnih redova, preskočeni su (prvi: red {}, {})",
                file.string(), read.skipped, read.first_skipped, read.first_fault);
          }
          // A move fixed by an earlier start is reused, so the same bars keep the same server
          // times across restarts instead of jumping by a week as time passes.
          const auto known = options.replay_shifts.find(inst.base);
          m->feed.replay(std::move(read.bars), now_minute, first,
                         known == options.replay_shifts.end()
                             ? std::nullopt
                             : std::optional<std::int64_t>(known->second));
          // Recorded only when some bars survived the window and market hours.
          if (m->feed.replaying()) shifts_[inst.base] = m->feed.replay_shift();
          logger("mt5").info("Simulator: {} koristi istoriju iz {} (pomereno {} nedelja)",
                             inst.base, file.string(), m->feed.replay_shift() / (7 * 1440));
        } catch (const std::exception& e) {
          logger("mt5").warn(
              "Simulator: istorija za {} nije upotrebljiva ({}), koristim "
              "sintetičke cene",
              inst.base, e.what());
        }
      }
    }
    by_name_.emplace(inst.name, static_cast<int>(markets_.size()));
    markets_.push_back(std::move(m));
  }
  // A separate pass, because a leg may come later in the list than its cross: EURGBP precedes
  // EURUSD in the built-in table. EURJPY, for one, takes EURUSD as it is and USDJPY inverted.
  for (std::size_t i = 0; i < markets_.size(); ++i) {
    if (!legs[i]) continue;
    markets_[i]->feed.derive(markets_[legs[i]->first]->feed, inverted[i].first,
                             markets_[legs[i]->second]->feed, inverted[i].second);
  }

  // Conversion chains: breadth-first from the account currency over the instruments, each
  // linking its base and profit currencies.
  chains_[account_currency_] = {};
  // Breadth-first order gives each currency a chain with the fewest steps, and the count checks
  // keep the first one found and end the search when instruments form loops.
  std::deque<std::string> queue{account_currency_};
  while (!queue.empty()) {
    const std::string cur = queue.front();
    queue.pop_front();
    for (std::size_t i = 0; i < markets_.size(); ++i) {
      const auto& s = markets_[i]->spec;
      // One unit of the base is worth `bid` of the profit currency.
      if (s.currency_profit == cur && !chains_.count(s.currency_base)) {
        auto chain = chains_[cur];
        // The new step goes in front because rate starts at the foreign currency and ends at the
        // account's. With a EUR account, AUD gets AUDUSD (multiply), then EURUSD (divide): 0.66 /
        // 1.085 is about 0.608 EUR.
        chain.insert(chain.begin(), Step{i, true});
        chains_[s.currency_base] = chain;
        queue.push_back(s.currency_base);
      } else if (s.currency_base == cur && !chains_.count(s.currency_profit)) {
        auto chain = chains_[cur];
        chain.insert(chain.begin(), Step{i, false});
        chains_[s.currency_profit] = chain;
        queue.push_back(s.currency_profit);
      }
    }
  }
}

int Markets::find(std::string_view name) const {
  const auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? -1 : it->second;
}

BarStore& Markets::bars(std::size_t i, std::int64_t now_second) {
  Market& m = *markets_[i];
  m.bars.update(m.feed, static_cast<std::int32_t>(floor_div(now_second, kMinute)));
  return m.bars;
}

// The account currency has an empty chain and gives exactly 1. While a market is closed, tick
// still returns its last quote, so conversion goes on working.
std::optional<double> Markets::rate(std::string_view currency, std::int64_t now_second) {
  const auto it = chains_.find(std::string(currency));
  if (it == chains_.end()) return std::nullopt;
  double r = 1.0;
  for (const Step& step : it->second) {
    const auto q = tick(step.market, now_second);
    // One step without a usable bid voids the whole conversion; the test for zero also protects
    // the division below.
    if (!q || q->bid <= 0) return std::nullopt;
    const double bid = markets_[step.market]->price(q->bid);
    r = step.multiply ? r * bid : r / bid;
  }
  return r;
}

std::optional<double> Markets::profit(std::size_t i, int order_type, double volume, double open,
                                      double close, std::int64_t now_second) {
  const auto& s = markets_[i]->spec;
  const auto r = rate(s.currency_profit, now_second);
  if (!r) return std::nullopt;
  // Any order_type other than 0 counts as a sale. Buying 0.1 lot of EURUSD at 1.0850 and closing
  // at 1.0870 gives 0.0020 x 0.1 x 100000 = 20 USD.
  const double move = order_type == 0 ? close - open : open - close;
  return move * volume * s.contract_size * *r;
}

std::optional<double> Markets::margin(std::size_t i, double volume, double price, int leverage,
                                      std::int64_t now_second) {
  const auto& s = markets_[i]->spec;
  const auto r = rate(s.currency_profit, now_second);
  if (!r || leverage <= 0) return std::nullopt;
  // Multiplying by price turns the base amount into profit currency, hence the rate of that
  // currency; currency_margin plays no part. One lot of EURUSD at 1.0850 with leverage 100 needs
  // 1085 USD.
  return volume * s.contract_size * price * *r / leverage;
}

double Markets::tick_value(std::size_t i, std::int64_t now_second) {
  const auto& s = markets_[i]->spec;
  const auto r = rate(s.currency_profit, now_second);
  // For USDJPY at 150.00 and a USD account: 0.001 x 100000 = 100 JPY, about 0.67 USD. Callers must
  // read 0 as "cannot be converted".
  return r ? s.tick_size * s.contract_size * *r : 0.0;
}

}  // namespace brontix::sim
