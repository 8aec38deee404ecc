/*
 * Answers the terminal interface out of two objects made in the constructor: a book of positions,
 * deals and counters, and the markets that price them. Calls that need a connection pass through
 * online(), which refuses them or runs sync(), so the code after it can take now_ and the book as
 * current. Changes to the book follow one pattern: take a mark, change, save, and undo back to the
 * mark when the save fails. The private helpers expect mu_ to be held already, because a
 * std::mutex cannot be locked twice by one thread.
 */
#include "broker/sim/sim_terminal.h"

#include <unistd.h>

#include <exception>

#include "broker/sim/book.h"
#include "broker/sim/calendar.h"
#include "broker/sim/markets.h"
#include "broker/sim/trading.h"
#include "core/log.h"
#include "core/py.h"

namespace brontix {

using sim::floor_div;
using sim::kMinute;

namespace {

// Set by initialize and by each answered order_send. A query that succeeds leaves an earlier error
// in place.
const TerminalError kSuccess{1, "Success"};
// Stops and targets are checked against the ticks of at most this many seconds before now, a
// guard against absurd clock jumps; a worker down for less keeps every trigger exact.
constexpr std::int64_t kStopLookBack = 400 * sim::kDay;
// For calls made before initialize, after shutdown or while the disconnected fault is on;
// initialize itself reports kInitFailed instead.
const TerminalError kNoConnection{-10004, "No IPC connection"};
const TerminalError kInitFailed{-10003, "IPC initialize failed, terminal is not running"};
const TerminalError kInvalidParams{-2, "Invalid arguments"};
const TerminalError kSendFailed{-10001, "IPC send failed"};
// The terminal's answer to a request it could not process (here: its result not saved).
constexpr int kRetError = 10011;

// Turns stored bars into the interface's form, one for one and in the same order. Stored prices
// are multiples of 1/scale: with a scale of 100000 an open of 110250 comes out as 1.1025.
std::vector<TerminalRate> rates_of(const std::vector<sim::Bar>& bars, double scale) {
  std::vector<TerminalRate> out(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const sim::Bar& b = bars[i];
    TerminalRate& r = out[i];
    // The bar carries a minute count, the conversion wants seconds.
    r.time = server_time_from_epoch(b.minute * kMinute);
    r.open = b.open / scale;
    r.high = b.high / scale;
    r.low = b.low / scale;
    r.close = b.close / scale;
    r.tick_volume = b.tick_volume;
    r.spread = b.spread;
  }
  return out;
}

sim::Book new_book(const SimConfig& c, std::int64_t now) {
  sim::Book b;
  b.login = c.login;
  // Orders and deals count from separate bases. The deposit below takes deal 2000001, so the first
  // trade on a new account is deal 2000002.
  b.next_order = 1000001;
  b.next_deal = 2000001;
  // A new account has nothing to check before now, so the search for reached stops starts here.
  b.checked_to = now;
  // The opening deposit, as the deal history of a real account starts.
  TerminalDeal d;
  d.ticket = b.next_deal++;
  d.time = server_time_from_epoch(now);
  d.time_msc = now * 1000;
  d.type = mt5::DEAL_TYPE_BALANCE;
  d.entry = mt5::DEAL_ENTRY_IN;
  d.profit = c.balance;
  // The fee is an optional field; an explicit zero lets readers add it up without testing for a
  // value.
  d.fee = 0.0;
  d.comment = "Deposit";
  b.deals.push_back(d);
  b.balance = c.balance;
  return b;
}

}  // namespace

namespace {

// Renames a file that cannot be used to "<file>.bad", or "<file>.bad.N" with the first N not
// taken, together with its deal log; answers the new name of the state file.
std::filesystem::path set_aside(const std::filesystem::path& file) {
  const std::filesystem::path log = sim::deal_log_path(file);
  std::error_code ec;
  // Tries ".bad", then ".bad.1", ".bad.2" and so on; it ends at the first suffix free for both
  // files.
  for (int n = 0;; ++n) {
    const std::string suffix = n == 0 ? ".bad" : ".bad." + std::to_string(n);
    const std::filesystem::path bad = file.string() + suffix;
    const std::filesystem::path bad_log = log.string() + suffix;
    // Both names must be free, so the state file and its log always end up with the same suffix.
    // symlink_status does not follow links, so a dangling link counts as taken too.
    if (std::filesystem::exists(std::filesystem::symlink_status(bad, ec)) ||
        std::filesystem::exists(std::filesystem::symlink_status(bad_log, ec))) {
      continue;
    }
    // The error_code overloads report a failed rename without throwing, which matters because this
    // runs inside the constructor's catch block.
    std::filesystem::rename(file, bad, ec);
    if (std::filesystem::exists(std::filesystem::symlink_status(log, ec))) {
      std::filesystem::rename(log, bad_log, ec);
    }
    return bad;
  }
}

}  // namespace

SimTerminal::SimTerminal(SimConfig config, const Clock& clock)
    : config_(std::move(config)), clock_(clock), save_log_(std::make_unique<RepeatLog>("mt5")) {
  // Comes first because loading the book, opening a new one and building the markets all take this
  // second.
  now_ = now_seconds();
  std::optional<sim::Book> saved;
  if (!config_.state_file.empty()) {
    try {
      saved = sim::load_book(config_.state_file, now_);
    } catch (const std::exception& e) {
      // The unusable file is moved out of the way before a new book is made, since the save at the
      // end of the constructor writes to the same path.
      const auto bad = set_aside(config_.state_file);
      logger("mt5").error(
          "Simulator: stanje nije upotrebljivo ({}); sačuvano kao {}, otvaram nov nalog", e.what(),
          bad.string());
    }
  }
  const bool fresh = !saved;
  book_ = std::make_unique<sim::Book>(saved ? std::move(*saved) : new_book(config_, now_));
  // A loaded book's checked_to is already on disk. For a new one the field keeps INT64_MIN, so it
  // counts as unsaved until the first save succeeds.
  if (!fresh) saved_checked_to_ = book_->checked_to;

  sim::MarketsOptions opt;
  opt.seed = config_.seed;
  opt.offset_seconds = config_.server_offset.count();
  opt.always_open = config_.always_open;
  opt.history_days = config_.history_days;
  opt.history_dir = config_.history_dir;
  opt.account_currency = config_.currency;
  // The markets are built after the book because they continue from its saved shifts and from the
  // second up to which its stops were checked.
  opt.replay_shifts = book_->replay_shifts;
  opt.replay_from_second = book_->checked_to;
  markets_ = std::make_unique<sim::Markets>(config_.instruments, opt, now_);

  bool changed = fresh;
  for (const auto& [base, shift] : markets_->replay_shifts()) {
    // emplace never overwrites: a base already in the book keeps its saved shift, and only a base
    // seen for the first time is added and makes a save necessary.
    auto [it, added] = book_->replay_shifts.emplace(base, shift);
    changed = changed || added;
  }
  // A position on an instrument no longer offered cannot be valued or closed: close it at its
  // opening price.
  for (std::size_t i = 0; i < book_->positions.size();) {
    const sim::SimPosition p = book_->positions[i];
    if (markets_->find(p.symbol) >= 0) {
      ++i;
      continue;
    }
    logger("mt5").warn(
        "Simulator: pozicija {} je na instrumentu {} koji više nije ponuđen; zatvorena po ceni "
        "otvaranja",
        p.ticket, p.symbol);
    TerminalDeal d;
    d.ticket = book_->next_deal++;
    d.order = book_->next_order++;
    d.time = server_time_from_epoch(now_);
    d.time_msc = now_ * 1000;
    // Closing a buy is a sell deal and the reverse, as for an ordinary close.
    d.type = p.type == mt5::POSITION_TYPE_BUY ? mt5::DEAL_TYPE_SELL : mt5::DEAL_TYPE_BUY;
    d.entry = mt5::DEAL_ENTRY_OUT;
    d.magic = p.magic;
    d.position_id = p.identifier;
    d.volume = p.volume;
    d.price = p.price_open;
    d.swap = p.swap;
    d.fee = 0.0;
    d.symbol = p.symbol;
    d.comment = "[instrument removed]";
    // Closing at the opening price leaves no price profit, so only the accrued swap reaches the
    // balance: 10000.00 with a swap of -7.25 becomes 9992.75.
    book_->balance = py::round(book_->balance + d.swap, 2);
    book_->deals.push_back(std::move(d));
    book_->positions.erase(book_->positions.begin() + static_cast<std::ptrdiff_t>(i));
    changed = true;
  }
  // One save covers a new account, added shifts and removed positions; an unchanged book is not
  // rewritten.
  if (changed) save();
  logger("mt5").info(
      "Simulirani terminal: {} instrumenata, nalog {} ({}), balans {:.2f} {}, {} otvorenih "
      "pozicija",
      markets_->size(), book_->login, config_.live ? "live" : "demo", book_->balance,
      config_.currency, book_->positions.size());
}

SimTerminal::~SimTerminal() {
  std::lock_guard lock(mu_);
  save_checked_to();
}

// Drops the fraction of the second, then shifts to the server clock: 12:00:00.7 UTC with an offset
// of 7200 seconds gives the second of 14:00:00.
std::int64_t SimTerminal::now_seconds() const {
  const auto utc = std::chrono::floor<std::chrono::seconds>(clock_.utc_now());
  return utc.time_since_epoch().count() + config_.server_offset.count();
}

// Needs no lock: it reads only the clock and the configuration, not the book or now_.
ServerTime SimTerminal::server_now() const { return server_time_from_epoch(now_seconds()); }

void SimTerminal::sync() {
  const std::int64_t now = now_seconds();
  // Several calls within one second do the work once. The second condition matters after a
  // restart: the constructor has already set now_, while the loaded book may still have been
  // checked only up to an earlier time.
  if (now == now_ && book_->checked_to >= now) return;
  now_ = now;
  // The mark must be taken before advance touches the book, or there would be no state to return
  // to.
  const sim::Book::Mark before = book_->mark();
  sim::Trading t{*markets_, *book_, config_.leverage, now_};
  // When advance answers false nothing is written; a checked_to that moved on by itself waits for
  // the next save or for save_checked_to().
  if (sim::advance(t, kStopLookBack) && !save()) book_->undo(before);
}

bool SimTerminal::save() {
  // Without a state file a save counts as successful, so callers keep their changes instead of
  // undoing them.
  if (config_.state_file.empty()) return true;
  try {
    sim::save_book(*book_, config_.state_file);
    // Reached only when save_book did not throw, so this field never runs ahead of the file.
    saved_checked_to_ = book_->checked_to;
    // Ends the run of failures, so that a later failure is logged again.
    save_log_->end("save");
    return true;
  } catch (const std::exception& e) {
    save_log_->write(
        spdlog::level::err, "save",
        fmt::format("Simulator: stanje nije sačuvano ({}); promena je poništena", e.what()));
    return false;
  }
}

// Writes only when the checked time moved since the last successful save. Called where the
// terminal stops being used, so a restart need not search the same ticks again.
void SimTerminal::save_checked_to() {
  if (book_->checked_to != saved_checked_to_) save();
}

// More than a test: on success it has also brought the book and now_ up to date. A refused call
// leaves both untouched, and the next accepted one catches up.
bool SimTerminal::online() {
  if (!connected_ || faults_.disconnected) {
    error_ = kNoConnection;
    return false;
  }
  sync();
  return true;
}

// A fault may name the broker's symbol or the base symbol; either one is enough.
bool SimTerminal::tick_missing(std::size_t market) const {
  const auto& s = markets_->at(market).spec;
  return faults_.missing_ticks.count(s.name) > 0 || faults_.missing_ticks.count(s.base) > 0;
}

void SimTerminal::set_faults(SimFaults faults) {
  std::lock_guard lock(mu_);
  faults_ = std::move(faults);
  // Clearing the fault later does not restore the connection; the caller has to run initialize
  // again.
  if (faults_.disconnected) connected_ = false;
}

SimFaults SimTerminal::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

bool SimTerminal::initialize() {
  std::lock_guard lock(mu_);
  if (faults_.disconnected) {
    connected_ = false;
    error_ = kInitFailed;
    return false;
  }
  connected_ = true;
  error_ = kSuccess;
  // Called directly, as online() would only repeat the connection test made above.
  sync();
  return true;
}

void SimTerminal::shutdown() {
  std::lock_guard lock(mu_);
  // Markets and book stay in memory, so a later initialize carries on with the same account.
  connected_ = false;
  save_checked_to();
}

TerminalError SimTerminal::last_error() {
  std::lock_guard lock(mu_);
  return error_;
}

std::optional<TerminalAccount> SimTerminal::account_info() {
  std::lock_guard lock(mu_);
  // online() runs first, so reached stops are still processed when nobody is logged in.
  if (!online() || faults_.no_account) return std::nullopt;
  sim::Trading t{*markets_, *book_, config_.leverage, now_};
  const sim::Figures f = sim::figures(t);
  TerminalAccount a;
  a.login = book_->login;
  a.trade_mode = config_.live ? mt5::ACCOUNT_TRADE_MODE_REAL : mt5::ACCOUNT_TRADE_MODE_DEMO;
  a.leverage = config_.leverage;
  a.balance = book_->balance;
  a.profit = f.profit;
  a.equity = f.equity;
  a.margin = f.margin;
  a.margin_free = f.margin_free;
  a.margin_level = f.margin_level;
  a.name = "Brontix Trader";
  a.server = config_.live ? "Brontix-Live" : "Brontix-Demo";
  a.currency = config_.currency;
  a.company = "Brontix Simulated Markets";
  return a;
}

std::optional<TerminalInfo> SimTerminal::terminal_info() {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  TerminalInfo i;
  i.connected = true;
  i.trade_allowed = !faults_.algo_trading_off;
  i.build = 1;
  i.name = "Brontix simulated terminal";
  i.company = "Brontix Simulated Markets";
  return i;
}

// Uses now_ as it stands, so callers must have passed online() first.
SymbolInfo SimTerminal::info_of(std::size_t market) {
  const sim::Market& m = markets_->at(market);
  const SimInstrument& s = m.spec;
  SymbolInfo i;
  i.name = s.name;
  i.description = s.description;
  i.path = s.path;
  i.currency_base = s.currency_base;
  i.currency_profit = s.currency_profit;
  i.currency_margin = s.currency_margin;
  i.digits = s.digits;
  i.point = s.point;
  // Without a tick the symbol is still described; bid, ask, spread and time just keep their
  // defaults.
  if (!tick_missing(market)) {
    if (const auto q = markets_->tick(market, now_)) {
      i.bid = m.price(q->bid);
      i.ask = m.price(q->ask);
      // Taken from the unscaled quotes, so it is a whole number of price units: 110012 against
      // 110000 gives 12.
      i.spread = q->ask - q->bid;
      i.time = server_time_from_epoch(q->time);
    }
  }
  i.trade_tick_size = s.tick_size;
  i.trade_tick_value = markets_->tick_value(market, now_);
  i.trade_contract_size = s.contract_size;
  i.volume_min = s.volume_min;
  i.volume_max = s.volume_max;
  i.volume_step = s.volume_step;
  i.trade_stops_level = s.stops_level;
  i.trade_freeze_level = 0;
  i.filling_mode = s.filling_mode;
  i.trade_mode = s.trade_mode;
  return i;
}

std::optional<std::vector<SymbolInfo>> SimTerminal::symbols_get() {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  std::vector<SymbolInfo> out;
  out.reserve(markets_->size());
  for (std::size_t i = 0; i < markets_->size(); ++i) out.push_back(info_of(i));
  return out;
}

std::optional<SymbolInfo> SimTerminal::symbol_info(const std::string& name) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  if (i < 0) {
    error_ = kInvalidParams;
    return std::nullopt;
  }
  return info_of(static_cast<std::size_t>(i));
}

bool SimTerminal::symbol_select(const std::string& name, bool /*enable*/) {
  std::lock_guard lock(mu_);
  if (!online()) return false;
  // The enable flag has no effect: configured instruments are permanently on offer, so the answer
  // tells only whether the name is known.
  return markets_->find(name) >= 0;
}

std::optional<TerminalTick> SimTerminal::symbol_info_tick(const std::string& name) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  // An unknown name and a missing tick both answer none and leave last_error as it was.
  if (i < 0 || tick_missing(static_cast<std::size_t>(i))) return std::nullopt;
  const auto q = markets_->tick(static_cast<std::size_t>(i), now_);
  if (!q) return std::nullopt;
  const sim::Market& m = markets_->at(static_cast<std::size_t>(i));
  TerminalTick t;
  t.time = server_time_from_epoch(q->time);
  t.bid = m.price(q->bid);
  t.ask = m.price(q->ask);
  t.time_msc = q->time * 1000;
  t.flags = 6;  // bid and ask changed
  return t;
}

std::optional<std::vector<TerminalRate>> SimTerminal::copy_rates_from_pos(const std::string& name,
                                                                          int timeframe, int start,
                                                                          int count) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  const int tf = mt5::timeframe_minutes(timeframe);
  // A timeframe of zero minutes stands for one that is not supported. Checking here keeps bad
  // positions and counts away from the bar store.
  if (i < 0 || tf == 0 || start < 0 || count <= 0) {
    error_ = kInvalidParams;
    return std::nullopt;
  }
  sim::Market& m = markets_->at(static_cast<std::size_t>(i));
  auto& store = markets_->bars(static_cast<std::size_t>(i), now_);
  // The bar still forming at now_ is handed over separately from the stored ones.
  return rates_of(store.from_pos(tf, start, count, m.feed.forming(now_)), m.scale);
}

std::optional<std::vector<TerminalRate>> SimTerminal::copy_rates_range(const std::string& name,
                                                                       int timeframe, UtcTime start,
                                                                       UtcTime end) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  const int tf = mt5::timeframe_minutes(timeframe);
  if (i < 0 || tf == 0) {
    error_ = kInvalidParams;
    return std::nullopt;
  }
  // Rounds the bounds down to whole seconds. No server offset is added here.
  const auto secs = [](UtcTime t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  };
  sim::Market& m = markets_->at(static_cast<std::size_t>(i));
  auto& store = markets_->bars(static_cast<std::size_t>(i), now_);
  return rates_of(store.range(tf, secs(start), secs(end), m.feed.forming(now_)), m.scale);
}

std::optional<double> SimTerminal::order_calc_profit(int order_type, const std::string& name,
                                                     double volume, double price_open,
                                                     double price_close) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  if (i < 0 || (order_type != mt5::ORDER_TYPE_BUY && order_type != mt5::ORDER_TYPE_SELL)) {
    error_ = kInvalidParams;
    return std::nullopt;
  }
  // Conversion into the account currency uses the quotes of now_, whatever time the two prices
  // come from.
  return markets_->profit(static_cast<std::size_t>(i), order_type, volume, price_open, price_close,
                          now_);
}

std::optional<double> SimTerminal::order_calc_margin(int order_type, const std::string& name,
                                                     double volume, double price) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  const int i = markets_->find(name);
  if (i < 0 || (order_type != mt5::ORDER_TYPE_BUY && order_type != mt5::ORDER_TYPE_SELL)) {
    error_ = kInvalidParams;
    return std::nullopt;
  }
  // The order type is checked but not passed on: at the same price a buy and a sell need the same
  // margin.
  return markets_->margin(static_cast<std::size_t>(i), volume, price, config_.leverage, now_);
}

// Failure has two forms. No result means the request was not sent and last_error says why; a
// result with a refusing retcode means it was answered.
std::optional<TerminalOrderResult> SimTerminal::order_send(const TerminalOrderRequest& request) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  if (faults_.order_send_none || faults_.no_account) {
    error_ = kSendFailed;
    return std::nullopt;
  }
  TerminalOrderResult r;
  std::string symbol = request.symbol;
  // A request on a position is judged by that position's own market, whatever symbol it names. An
  // unknown ticket keeps the requested symbol and is left for execute to refuse.
  if (request.position) {
    for (const auto& p : book_->positions) {
      if (p.ticket == *request.position) symbol = p.symbol;
    }
  }
  const int mi = markets_->find(symbol);
  bool changed = false;
  // The first matching fault decides the answer, and none of them reaches the book. An unknown
  // symbol passes on to execute.
  if (faults_.algo_trading_off) {
    r.retcode = sim::kRetAutoTradingOff;
    r.comment = "AutoTrading disabled by client";
  } else if (faults_.refuse_orders) {
    r.retcode = mt5::TRADE_RETCODE_REJECT;
    r.comment = "Request rejected";
  } else if (mi >= 0 && tick_missing(static_cast<std::size_t>(mi))) {
    r.retcode = sim::kRetPriceOff;
    r.comment = "No prices";
  } else {
    const sim::Book::Mark before = book_->mark();
    sim::Trading t{*markets_, *book_, config_.leverage, now_};
    r = sim::execute(t, request, changed);
    if (changed && !save()) {
      // Not durable, so not done.
      book_->undo(before);
      changed = false;
      // The earlier answer is thrown away whole, so no order or deal number of the undone trade
      // reaches the caller.
      r = TerminalOrderResult{};
      r.retcode = kRetError;
      r.comment = "Request processing error";
    }
  }
  // Refusals use up a number as well; requests that got no answer do not.
  r.request_id = ++request_id_;
  error_ = kSuccess;
  // changed is false after a failed save, so neither this switch nor the next acts on a trade that
  // was undone.
  if (changed && faults_.delay_new_positions && request.action == mt5::TRADE_ACTION_DEAL &&
      !request.position) {
    hidden_.insert(r.order);
  }
  if (changed && faults_.exit_after_fill && request.action == mt5::TRADE_ACTION_DEAL &&
      !request.position) {
    ::_exit(kSimExitAfterFill);
  }
  return r;
}

std::optional<std::vector<TerminalPosition>> SimTerminal::positions_get(
    const PositionsQuery& query) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  sim::Trading t{*markets_, *book_, config_.leverage, now_};
  std::vector<TerminalPosition> out;
  out.reserve(book_->positions.size());
  for (const auto& p : book_->positions) {
    if (query.symbol && !query.symbol->empty() && p.symbol != *query.symbol) continue;
    if (query.ticket && p.ticket != *query.ticket) continue;
    // Erasing is also the test: the first listing that would show the position removes it from the
    // set and skips it, the next one shows it. It has to follow the filters, or a query for
    // another symbol would use up the delay.
    if (hidden_.erase(p.ticket) > 0) continue;
    const sim::Valuation v = sim::value_of(t, p);
    TerminalPosition& o = out.emplace_back();
    o.ticket = p.ticket;
    o.identifier = p.identifier;
    o.symbol = p.symbol;
    o.type = p.type;
    o.magic = p.magic;
    o.volume = p.volume;
    o.price_open = p.price_open;
    o.price_current = v.price_current;
    o.sl = p.sl;
    o.tp = p.tp;
    o.profit = v.profit;
    o.swap = p.swap;
    o.time = server_time_from_epoch(p.time);
    o.comment = p.comment;
  }
  return out;
}

std::optional<std::vector<TerminalDeal>> SimTerminal::history_deals_get(std::int64_t position) {
  std::lock_guard lock(mu_);
  if (!online()) return std::nullopt;
  std::vector<TerminalDeal> out;
  // Position 0 answers an empty list rather than none, since the call itself succeeded.
  if (position == 0) return out;
  for (const auto& d : book_->deals) {
    if (d.position_id == position) out.push_back(d);
  }
  return out;
}

}  // namespace brontix
