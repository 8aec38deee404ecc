/*
 * Builds the constant tables of global and desk settings during static initialisation and answers
 * key lookups by scanning them. Small helpers construct the rows, so that a row states little more
 * than its place, bounds and text. Bounds are held as `Value`, and the C++ type of the argument
 * decides whether a bound is an integer or a float. The profiles and choice lists refer to global
 * fields by table key, not by their place in the configuration. Lookups return pointers into the
 * tables, which stay valid as long as the tables do.
 */
#include "config/settings_schema.h"

namespace brontix {

namespace {

// Marks a missing bound. It must stay defined ahead of `FIELDS` and `DESK_FIELDS`: objects in one
// source file are initialised in order of definition, and both tables copy it while they are being
// built.
const Value kNone = nullptr;

// The initialiser is positional, so its members must follow the order in which `FieldSpec`
// declares them. The bounds arrive by value and are moved in.
FieldSpec field(const char* section, const char* key, FieldType type, Value lo, Value hi,
                const char* desc) {
  return FieldSpec{section, key, type, std::move(lo), std::move(hi), desc};
}

FieldSpec flag(const char* section, const char* key, const char* desc) {
  return field(section, key, FieldType::Bool, kNone, kNone, desc);
}

FieldSpec text(const char* section, const char* key, const char* desc) {
  return field(section, key, FieldType::Str, kNone, kNone, desc);
}

// The `double` parameters fix the kind of the bound: even an integer literal passed here is stored
// as a float.
FieldSpec real(const char* section, const char* key, double lo, double hi, const char* desc) {
  return field(section, key, FieldType::Float, lo, hi, desc);
}

// The `int` parameters keep the bounds integers, so a lower bound of 1 prints as 1 and not as 1.0.
FieldSpec whole(const char* section, const char* key, int lo, int hi, const char* desc) {
  return field(section, key, FieldType::Int, lo, hi, desc);
}

// Each row pairs a table key with its spec, and the two keys may differ: `weekly_report_enabled`
// lives at reports.weekly_enabled. Both grok and telegram have a key `enabled`, so the table key
// has to tell them apart. Table keys must be unique, because a lookup stops at the first match.
FieldTable<FieldSpec> make_fields() {
  return {
      {"paused", flag("runtime", "paused", "Pauza: bot ne otvara nove pozicije (postojeće vodi)")},
      {"risk_per_trade_pct",
       real("risk", "risk_per_trade_pct", 0.1, 5.0, "Rizik po trejdu (% kapitala)")},
      {"max_risk_per_trade_pct",
       real("risk", "max_risk_per_trade_pct", 0.1, 6.0, "Najveći dozvoljeni rizik po trejdu (%)")},
      {"daily_loss_limit_pct",
       real("risk", "daily_loss_limit_pct", 0.5, 30.0, "Dnevni stop naloga (%)")},
      {"max_drawdown_pct",
       real("risk", "max_drawdown_pct", 2.0, 90.0, "Pad od vrha na kom bot staje (%)")},
      {"max_open_positions",
       whole("risk", "max_open_positions", 1, 10, "Najviše otvorenih pozicija")},
      {"max_trades_per_day", whole("risk", "max_trades_per_day", 1, 50, "Najviše trejdova dnevno")},
      {"consecutive_losses_half_size", whole("risk", "consecutive_losses_half_size", 1, 10,
                                             "Posle N gubitaka zaredom – pola uloga")},
      {"consecutive_losses_pause",
       whole("risk", "consecutive_losses_pause", 1, 10, "Posle N gubitaka zaredom – pauza")},
      {"close_before_weekend", flag("risk", "close_before_weekend", "Zatvori sve pred vikend")},
      {"holidays_enabled", flag("risk", "holidays_enabled", "Bez ulaza na berzanske praznike")},
      {"broker_check_enabled", flag("risk", "broker_check_enabled",
                                    "Provera brokera (nenormalan spread isključuje instrument)")},
      {"weekly_report_enabled",
       flag("reports", "weekly_enabled", "Nedeljni izveštaj (slika) na Telegram")},
      {"auto_backtest_enabled",
       flag("reports", "auto_backtest_enabled", "Mesečna automatska provera strategije (bektest)")},
      {"ai_enabled", flag("grok", "enabled", "AI tim uključen")},
      {"ai_debate", flag("grok", "debate", "Bull/Bear rasprava")},
      {"telegram_token", text("telegram", "token", "Telegram bot token")},
      {"telegram_chat_id", text("telegram", "chat_id", "Telegram chat ID")},
      {"telegram_enabled", flag("telegram", "enabled", "Telegram obaveštenja i komande")},
      {"mentor_enabled",
       flag("risk", "mentor_enabled",
            "Mentor: poruke kad je vreme da se uzme profit, kad profit curi, posle gubitaka")},
      {"mentor_take_usd",
       real("risk", "mentor_take_usd", 0.0, 100000.0,
            "Mentor: „uzmi profit“ kad je trejd neto bar toliko $ (0 = isključeno)")},
      {"mentor_take_r", real("risk", "mentor_take_r", 0.0, 20.0,
                             "Mentor: „uzmi profit“ kad trejd pređe toliko R (0 = isključeno)")},
      {"mentor_take_pct", real("risk", "mentor_take_pct", 0.1, 20.0,
                               "Mentor: „uzmi profit“ kad trejd pređe toliko % kapitala")},
      {"daily_profit_target_usd",
       real("risk", "daily_profit_target_usd", 0.0, 100000.0, "Dnevni cilj u $ (0 = isključeno)")},
      {"daily_target_action",
       text("risk", "daily_target_action",
            "Kad je dnevni cilj dostignut: notify (samo poruka) ili pause (pauza do sutra)")},
      {"profit_guard_enabled",
       flag("risk", "profit_guard_enabled",
            "ZAŠTITA PROFITA za svaki trejd (manji, sigurniji dobici – vidi pomoć)")},
      {"profit_guard_on_usd", real("risk", "profit_guard_on_usd", 1.0, 100000.0,
                                   "Zaštita se uključuje kad je trejd neto bar $")},
      {"profit_guard_keep_usd", real("risk", "profit_guard_keep_usd", 1.0, 100000.0,
                                     "Čuvaj bar $ (stop se pomeri na toliko plusa)")},
      {"profit_guard_step_usd", real("risk", "profit_guard_step_usd", 0.0, 100000.0,
                                     "Korak zaključavanja $ (0 = samo početni iznos)")},
      {"profit_guard_exit_usd", real("risk", "profit_guard_exit_usd", 0.0, 100000.0,
                                     "Izađi na $ neto (0 = bez fiksnog izlaza, pušta trend)")},
      {"briefing_enabled", flag("reports", "briefing_enabled",
                                "Jutarnji brifing na Telegram (7h po lokalnom vremenu)")},
      {"onboarded", flag("runtime", "onboarded", "Prvo pokretanje završeno (čarobnjak)")},
  };
}

// The bounds come in as `Value`, so unlike in `real` and `whole` nothing converts the literal: a
// float bound must be written 5.0, an int bound 10.
DeskFieldSpec desk(FieldType type, Value lo, Value hi, const char* desc) {
  return DeskFieldSpec{type, std::move(lo), std::move(hi), desc};
}

// `max_trades_per_day` is a key of both tables, so a caller must pick the lookup that fits:
// `find_field` gives the global limit, `find_desk_field` the limit of one desk.
FieldTable<DeskFieldSpec> make_desk_fields() {
  using T = FieldType;
  return {
      {"enabled", desk(T::Bool, kNone, kNone, "Tim uključen")},
      {"ai_review", desk(T::Bool, kNone, kNone, "AI pregleda signale")},
      {"ai_can_block", desk(T::Bool, kNone, kNone, "AI sme da blokira signal")},
      {"symbols", desk(T::List, kNone, kNone, "Instrumenti")},
      {"max_open", desk(T::Int, 1, 10, "Najviše pozicija tima")},
      {"max_trades_per_day", desk(T::Int, 1, 50, "Najviše trejdova tima dnevno")},
      {"risk_pct", desk(T::Float, 0.1, 5.0, "Rizik po trejdu tima (%) – prazno = opšte")},
      {"sessions", desk(T::List, kNone, kNone, "Sati ulaza (UTC), npr. [[1,21]]")},
      {"shadow_symbols",
       desk(T::List, kNone, kNone, "„Samo gledam“ instrumenti – virtuelno, bez naloga")},
  };
}

// Keys are table keys of `FIELDS`, and each value must have the type and range of its field:
// percentages go in as doubles, counts as ints. Neighbouring parameters share a type, so two
// swapped arguments still compile.
Value profile(double risk, double max_risk, double daily_loss, double drawdown, int max_open,
              int max_trades, int half_size, int pause) {
  Value p = Value::object();
  p["risk_per_trade_pct"] = risk;
  p["max_risk_per_trade_pct"] = max_risk;
  p["daily_loss_limit_pct"] = daily_loss;
  p["max_drawdown_pct"] = drawdown;
  p["max_open_positions"] = max_open;
  p["max_trades_per_day"] = max_trades;
  p["consecutive_losses_half_size"] = half_size;
  p["consecutive_losses_pause"] = pause;
  return p;
}

// Within a row the risk stays below its cap and the half-size count below the pause count. For
// `mirno` that is 1.0 under 1.5 percent, and half size after 2 losses in a row before the pause
// after 3.
Value make_profiles() {
  Value p = Value::object();
  p["mirno"] = profile(1.0, 1.5, 3.0, 20.0, 2, 4, 2, 3);
  p["umereno"] = profile(2.0, 2.5, 6.0, 30.0, 2, 6, 2, 3);
  p["agresivno"] = profile(3.0, 3.5, 9.0, 40.0, 2, 6, 2, 3);
  return p;
}

// A text field has null bounds, so its spec cannot limit the words; they are listed here under the
// table key of a `Str` field.
Value make_choices() {
  Value c = Value::object();
  c["daily_target_action"] = Value::array({"notify", "pause"});
  return c;
}

}  // namespace

// These objects are initialised at run time, and the order between source files is not fixed, so
// static initialisers elsewhere must not read them.
const FieldTable<FieldSpec> FIELDS = make_fields();
const FieldTable<DeskFieldSpec> DESK_FIELDS = make_desk_fields();
const Value CHOICES = make_choices();
// The set is sorted and iterates alphabetically, so AUDUSD comes out first although XAUUSD is
// written first.
const std::set<std::string> SYMBOL_OK = {"XAUUSD", "XAGUSD", "EURUSD", "GBPUSD",
                                         "USDJPY", "USDCHF", "USDCAD", "AUDUSD",
                                         "NZDUSD", "EURJPY", "GBPJPY", "EURGBP"};
const Value PROFILES = make_profiles();

std::string_view type_name(FieldType t) {
  switch (t) {
    case FieldType::Bool:
      return "bool";
    case FieldType::Int:
      return "int";
    case FieldType::Float:
      return "float";
    case FieldType::Str:
      return "str";
    case FieldType::List:
      return "list";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "str";
}

// Exact, case-sensitive match on the table key: `Paused` or `runtime.paused` gives nullptr. The
// loop must bind by reference, since the address of a copied row would dangle after the return.
const FieldSpec* find_field(std::string_view key) {
  for (const auto& [k, spec] : FIELDS) {
    if (k == key) return &spec;
  }
  return nullptr;
}

// Takes the bare field key, such as `max_open`, without a desk name in front.
const DeskFieldSpec* find_desk_field(std::string_view key) {
  for (const auto& [k, spec] : DESK_FIELDS) {
    if (k == key) return &spec;
  }
  return nullptr;
}

}  // namespace brontix
