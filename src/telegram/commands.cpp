// The bot's commands: parsing a message, the dispatch table and the answers.
#include <cmath>
#include <functional>
#include <limits>

#include "config/i18n.h"
#include "config/keys.h"
#include "config/notify.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "journal/journal.h"
#include "telegram/floor_control.h"
#include "telegram/telegram_bot.h"

namespace brontix {

// Written by hand, not built from dispatch: a new command has to be added here and in HELP_EN, on
// the same number of lines. The adjacent literals join into one string, so each entry but the last
// needs its own line break.
const std::string TelegramBot::HELP =
    "Komande:\n"
    "/status – stanje naloga i pozicija\n"
    "/pause – pauza (bez novih pozicija)\n"
    "/resume – nastavi\n"
    "/risk 2 – rizik po trejdu u %\n"
    "/dnevni 5 – dnevni stop naloga u %\n"
    "/pad 30 – pad od vrha na kom bot staje u %\n"
    "/ai on|off – AI tim\n"
    "/tim trend on|off – uključi/isključi tim\n"
    "/zatvori TIKET ili /zatvori sve – zatvori poziciju / sve\n"
    "/hitno – HITNI PREKIDAČ: zatvori sve + pauza\n"
    "/pola TIKET – zatvori pola pozicije\n"
    "/izadji TIKET IZLAZ UKLJUCI CUVAJ [KORAK] – IZAĐI plan: izađi na +IZLAZ$ (0 = bez), od "
    "+UKLJUCI$ čuvaj bar +CUVAJ$ (npr. /izadji 123 0 100 20 300)\n"
    "/zastita on|off – ZAŠTITA PROFITA za sve trejdove (podešavanja)\n"
    "/zastiti TIKET – SL na ulaz (trejd ne može da izgubi)\n"
    "/zakljucaj TIKET USD – SL na +USD$\n"
    "/cilj 150 – dnevni cilj u $ (0 = isključeno); /cilj 150 pauza = pauza kad se dostigne\n"
    "/mentor on|off – mentor poruke\n"
    "/profil mirno|umereno|agresivno – profil rizika\n"
    "/disciplina – koliko su te ručna zatvaranja koštala\n"
    "/podesavanja – sva trenutna podešavanja\n"
    "/pomoc – ova poruka";

// Lists the same commands in the same order as HELP, under their English words. The language picks
// only the text: dispatch accepts the words of both languages whichever one is set.
const std::string TelegramBot::HELP_EN =
    "Commands:\n"
    "/status – account and positions\n"
    "/pause – pause (no new positions)\n"
    "/resume – resume\n"
    "/risk 2 – risk per trade in %\n"
    "/daily 5 – daily account stop in %\n"
    "/dd 30 – drawdown from peak at which the bot stops, in %\n"
    "/ai on|off – AI team\n"
    "/team trend on|off – enable/disable a team\n"
    "/close TICKET or /close all – close a position / all\n"
    "/panic – EMERGENCY STOP: close all + pause\n"
    "/half TICKET – close half of a position\n"
    "/exit TICKET EXIT ON KEEP [STEP] – exit plan: exit at +EXIT$ (0 = none), from +ON$ keep at "
    "least +KEEP$ (e.g. /exit 123 0 100 20 300)\n"
    "/guard on|off – PROFIT GUARD for all trades (settings)\n"
    "/protect TICKET – SL to entry (the trade can no longer lose)\n"
    "/lock TICKET USD – SL at +USD$\n"
    "/target 150 – daily target in $ (0 = off); /target 150 pause = pause when reached\n"
    "/mentor on|off – mentor messages\n"
    "/profile calm|moderate|aggressive – risk profile\n"
    "/discipline – what manual closes cost you\n"
    "/settings – all current settings\n"
    "/help – this message";

// Command word to setting key; several words may share one key. The dispatch row hands the user's
// word to settings.set as text, so "/risk 2" becomes risk_per_trade_pct set from "2", and range
// and number checks stay with the settings. Keys must be lower case, because handle lower-cases
// the command before the lookup.
const std::map<std::string, std::string> TelegramBot::SIMPLE = {
    {"risk", "risk_per_trade_pct"},      {"rizik", "risk_per_trade_pct"},
    {"dnevni", "daily_loss_limit_pct"},  {"daily", "daily_loss_limit_pct"},
    {"pad", "max_drawdown_pct"},         {"dd", "max_drawdown_pct"},
    {"drawdown", "max_drawdown_pct"},    {"pozicije", "max_open_positions"},
    {"positions", "max_open_positions"}, {"trejdovi", "max_trades_per_day"},
    {"trades", "max_trades_per_day"},
};

// English profile names to the keys apply_profile takes. A name not found here is passed on
// unchanged, which is how the Serbian names work and how an unknown one gets refused.
const std::map<std::string, std::string> TelegramBot::PROFILE_EN = {
    {"calm", "mirno"},
    {"moderate", "umereno"},
    {"aggressive", "agresivno"},
};

namespace {

using Args = std::vector<std::string>;

// Compares whole words exactly, so callers pass lower-cased text and list spellings with and
// without diacritics separately.
bool one_of(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (word == w) return true;
  }
  return false;
}

// A ticket: ASCII decimal digits only, within the 64-bit range. `name` opens the refusal.
std::int64_t parse_ticket(const std::string& word) {
  const char* kRefusal = "TIKET mora biti ceo broj";
  // The largest signed 64-bit number has 19 digits. Nineteen nines still fit into the unsigned n
  // below, so the multiplication cannot wrap before the range check.
  if (word.empty() || word.size() > 19) throw ValueError(kRefusal);
  std::uint64_t n = 0;
  for (char ch : word) {
    // Refuses signs, decimal points and spaces alike: "-5" and "12.5" both end here.
    if (ch < '0' || ch > '9') throw ValueError(kRefusal);
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  // Catches 19-digit values that fit unsigned but not signed, from 9223372036854775808 up.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw ValueError(kRefusal);
  }
  return static_cast<std::int64_t>(n);
}

// More money than any account holds: larger amounts are refused.
constexpr double kMaxAmount = 1e9;

// An amount in dollars: a decimal number by Python's float() rules that is finite, at most
// kMaxAmount, and above 0 when `positive`, else not negative. `name` opens the refusals.
double parse_amount(const std::string& word, const std::string& name, bool positive = false) {
  std::optional<double> x = py::try_float(word);
  if (!x) throw ValueError(name + " mora biti broj");
  // Has to come before the comparisons: NaN compares false with everything, so it would pass both
  // the negative and the maximum check.
  if (!std::isfinite(*x)) throw ValueError(name + " mora biti konačan broj");
  // Refuses 0 and -0 too. With `positive` set, a negative amount also gets this message rather
  // than the one below.
  if (positive && !(*x > 0)) throw ValueError(name + " mora biti veći od 0");
  if (*x < 0) throw ValueError(name + " ne može biti negativan");
  if (*x > kMaxAmount) {
    throw ValueError(name + " mora biti najviše " + py::fixed(kMaxAmount, 0));
  }
  return *x == 0 ? 0.0 : *x;  // no negative zero
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  // The separator goes before each part except the first, so an empty list gives an empty string
  // and one part stands alone.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// The value of `name` in a settings-view field mapping, or null.
const Value& field_value(const Value& fields, const char* name) {
  // The function returns a reference, so the null it falls back on must outlive the call. Any
  // other result points into `fields`, which the caller has to keep alive while using it.
  static const Value kNull;
  if (!fields.is_object()) return kNull;
  auto f = fields.find(name);
  if (f == fields.end() || !f->is_object()) return kNull;
  auto v = f->find("value");
  return v == f->end() ? kNull : *v;
}

}  // namespace

// Normalises the first word into a command and passes the other words to dispatch as typed:
// "//Status@brontix_bot i još" gives "status" with the arguments "i" and "još". What dispatch
// throws is caught here and answered, so its rows refuse by throwing ValueError instead of
// replying themselves.
void TelegramBot::handle(const std::string& text, std::optional<std::int64_t> sent) {
  const std::vector<std::string> words = py::split(py::strip(text));
  if (words.empty()) return;
  // Must be set before dispatch, which works out the message's age from it. A message without a
  // time overwrites the earlier one's time with nothing.
  sent_ = sent;
  try {
    std::string cmd = py::lower(words[0]);
    const auto first = cmd.find_first_not_of('/');
    // A word of slashes alone becomes the empty command, which dispatch answers as unknown. So
    // does "/@brontix_bot" once the part from the @ on is cut off.
    cmd = first == std::string::npos ? "" : cmd.substr(first);
    cmd = cmd.substr(0, cmd.find('@'));
    dispatch(cmd, Args(words.begin() + 1, words.end()));
  } catch (const ValueError& e) {
    reply(std::string("⚠️ ") + e.what());
  } catch (const std::exception& e) {
    // The details go to the log only, with the first of the notify credentials masked; the chat
    // gets a fixed sentence.
    logger("telegram")
        .error("telegram komanda: {}", mask_secrets(e.what(), {notify::creds().first}));
    reply("⚠️ Greška pri izvršavanju.");
  } catch (...) {
    logger("telegram").error("telegram komanda: unknown error");
    reply("⚠️ Greška pri izvršavanju.");
  }
}

// Runs the first row that matches cmd. Rows about one position queue a command in the journal,
// rows about all positions call the floor, and settings rows go through settings.set. The close,
// exit, protect and lock rows check in a fixed order: number of arguments, then age, then the
// values. An old "/zatvori abc" is therefore told its age, not that its ticket is bad.
void TelegramBot::dispatch(const std::string& cmd, const Args& args) {
  auto need = [&](std::size_t n, const std::string& usage) {
    // Only a minimum: extra words are ignored, and the usage text becomes the refusal.
    if (args.size() < n) throw ValueError(usage);
  };
  auto event = [&](const std::string& text) { j.add_event("system", "cmd", text); };
  // Where the rows of this message come from, and how long ago it was sent when that is longer
  // than a command about positions may wait.
  CommandOrigin origin{"telegram", ""};
  std::optional<std::chrono::seconds> too_old;
  if (sent_) {
    origin.sent_at = py::strftime(UtcTime{std::chrono::seconds{*sent_}}, "%Y-%m-%d %H:%M:%S");
    // The clock is rounded down to whole seconds before the subtraction: a wall time of 1000.9 and
    // a message sent at 940 give an age of 60.
    const auto age =
        std::chrono::seconds{static_cast<std::int64_t>(std::floor(clock_.wall())) - *sent_};
    // Strictly longer, so a message exactly as old as the limit is still carried out.
    if (age > COMMAND_MAX_WAIT) too_old = age;
  }

  if (one_of(cmd, {"start", "pomoc", "help"})) {
    reply(lang() == "en" ? HELP_EN : HELP);
  } else if (cmd == "status") {
    reply(floor.status_text());
  } else if (cmd == "pause") {
    // settings.set returns the text for the answer. It runs before the reply and the event, so a
    // change that throws is neither confirmed nor recorded.
    const std::string c = settings.set("paused", true);
    reply("⏸ " + c + ". Postojeće pozicije se i dalje vode.");
    event("Telegram: pauza.");
  } else if (cmd == "resume") {
    const std::string c = settings.set("paused", false);
    reply("▶️ " + c);
    event("Telegram: nastavak.");
  } else if (auto simple = SIMPLE.find(cmd); simple != SIMPLE.end()) {
    need(1, "daj vrednost, npr. /" + cmd + " 2");
    const std::string c = settings.set(simple->second, args[0]);
    reply("✅ " + c);
    // Records the word as the user typed it, while the answer shows the stored value: "/dd 30" is
    // logged as 30 and answered with 30.0.
    event("Telegram: " + simple->second + " = " + args[0]);
  } else if (cmd == "ai") {
    need(1, "/ai on ili /ai off");
    std::string answer = "✅ " + settings.set("ai_enabled", args[0]);
    // Asked after the change, on a fresh read of the configuration. The switch is saved either
    // way; the reason is only added to the answer.
    if (const auto why = ai_off_reason(*cfg.read())) {
      answer += "\n⚠️ Podešavanje je sačuvano, ali AI tim ne radi: " + *why;
    }
    reply(answer);
  } else if (one_of(cmd, {"tim", "team"})) {
    need(2, "/tim trend on|off");
    // The user names the team first and the value second, while settings.set takes the value first
    // and the team's key last.
    reply("✅ " + settings.set("enabled", args[1], py::lower(args[0])));
  } else if (one_of(cmd, {"zatvori", "close", "pola", "half"})) {
    need(1, "/zatvori TIKET, /zatvori sve ili /pola TIKET");
    if (too_old) return reply(too_old_answer(*too_old));
    const std::string what = py::lower(args[0]);
    // Tested before the word is read as a ticket. It covers the half commands as well, so "/pola
    // sve" closes whole positions, not halves.
    if (what == "sve" || what == "all") {
      const int n = floor.close_all("telegram", origin);
      reply("✋ Zahtev za zatvaranje svih pozicija (" + std::to_string(n) + ") poslat.");
      return;
    }
    const std::int64_t ticket = parse_ticket(args[0]);
    const double fraction = cmd == "pola" || cmd == "half" ? 0.5 : 1.0;
    const std::string part = fraction < 1 ? "pola" : "celu";
    // Only queues the request. The answer therefore says it was sent, with the row's id as its
    // number, and not that the position is closed.
    const std::int64_t rid = j.add_command("close", ticket, fraction, std::nullopt, origin);
    event("Telegram: zatvori " + part + " #" + args[0] + ".");
    reply("✋ Zahtev #" + std::to_string(rid) + " poslat – zatvaram " + part + " poziciju " +
          args[0] + ".");
  } else if (one_of(cmd, {"izadji", "izađi", "exit"})) {
    // Two words are enough although the usage names more: amounts left out count as 0, or follow
    // the rule for "min" below.
    need(2, "/izadji TIKET IZLAZ UKLJUCI CUVAJ [KORAK]");
    if (too_old) return reply(too_old_answer(*too_old));
    const std::int64_t ticket = parse_ticket(args[0]);
    // Amounts given are floats, amounts left out the whole number 0.
    auto amount = [&](std::size_t i, const char* name) -> Value {
      return i < args.size() ? Value(parse_amount(args[i], name)) : Value(0);
    };
    Value payload = Value::object();
    payload["target"] = amount(1, "IZLAZ");
    payload["on"] = amount(2, "UKLJUCI");
    // Without its own amount the level to keep equals the level at which keeping starts: "/exit
    // 123 0 100" gives on 100 and min 100.
    payload["min"] = args.size() > 3 ? amount(3, "CUVAJ") : payload["on"];
    payload["step"] = amount(4, "KORAK");
    // Reached only after all the amounts have been parsed, so one bad amount leaves nothing
    // queued.
    const std::int64_t rid = j.add_command("exit", ticket, 1.0, py::dumps(payload), origin);
    auto shown = [](const Value& v) { return py::amount(v.get<double>()); };
    reply("✋ Zahtev #" + std::to_string(rid) + " poslat – IZAĐI plan za #" + args[0] + ": izlaz " +
          shown(payload["target"]) + "$, od " + shown(payload["on"]) + "$ čuvaj " +
          shown(payload["min"]) + "$.");
  } else if (one_of(cmd, {"zastita", "zaštita", "guard"})) {
    need(1, "/zastita on ili /zastita off");
    reply("✅ " + settings.set("profit_guard_enabled", args[0]));
    event("Telegram: zaštita profita " + args[0] + ".");
  } else if (one_of(cmd, {"zastiti", "zaštiti", "protect"})) {
    need(1, "/zastiti TIKET");
    if (too_old) return reply(too_old_answer(*too_old));
    const std::int64_t rid =
        j.add_command("protect", parse_ticket(args[0]), 1.0, std::nullopt, origin);
    reply("✋ Zahtev #" + std::to_string(rid) + " poslat – ZAŠTITI #" + args[0] + " (SL na ulaz).");
  } else if (one_of(cmd, {"zakljucaj", "zaključaj", "lock"})) {
    need(2, "/zakljucaj TIKET USD");
    if (too_old) return reply(too_old_answer(*too_old));
    const std::int64_t ticket = parse_ticket(args[0]);
    // A lock needs an amount above 0, unlike the exit plan, where 0 stands for none.
    const double usd = parse_amount(args[1], "USD", true);
    Value payload = Value::object();
    payload["usd"] = usd;
    const std::int64_t rid = j.add_command("lock", ticket, 1.0, py::dumps(payload), origin);
    reply("✋ Zahtev #" + std::to_string(rid) + " poslat – ZAKLJUČAJ #" + args[0] + " na +" +
          py::amount(usd) + "$.");
  } else if (one_of(cmd, {"cilj", "target"})) {
    need(1, "/cilj 150 [pauza]");
    // Set before the action: when the amount is refused, the exception leaves the action as it
    // was.
    const std::string c1 = settings.set("daily_profit_target_usd", args[0]);
    if (args.size() < 2) {
      reply("✅ " + c1);
      return;
    }
    const std::string action = py::lower(args[1]);
    // Any second word other than the two for pause selects notify. With no second word at all the
    // action is left alone.
    const std::string c2 = settings.set(
        "daily_target_action", action == "pauza" || action == "pause" ? "pause" : "notify");
    reply("✅ " + c1 + "; " + c2);
  } else if (cmd == "mentor") {
    need(1, "/mentor on ili /mentor off");
    reply("✅ " + settings.set("mentor_enabled", args[0]));
  } else if (one_of(cmd, {"profil", "profile"})) {
    need(1, "/profil mirno|umereno|agresivno");
    const std::string name = py::lower(args[0]);
    auto en = PROFILE_EN.find(name);
    const std::string key = en == PROFILE_EN.end() ? name : en->second;
    const std::vector<std::string> lines = settings.apply_profile(key);
    reply("✅ Profil " + py::upper(key) + ": " + join(lines, "; "));
    event("Telegram: profil " + key + ".");
  } else if (one_of(cmd, {"disciplina", "discipline"})) {
    const Discipline d = j.discipline();
    std::string answer = "🧠 " + discipline_text();
    // The count of positions still being followed is added here, since discipline_text reports on
    // the closed ones only.
    if (d.open != 0) answer += " Još " + std::to_string(d.open) + " u praćenju.";
    reply(answer);
  } else if (one_of(cmd, {"hitno", "panic"})) {
    if (too_old) {
      // The pause still holds; the positions are not closed on an old word.
      settings.set("paused", true);
      event("Telegram: pauza.");
      return reply("⛔ Hitni prekidač: pauza uključena, pozicije nisu zatvorene – " +
                   too_old_answer(*too_old) + ".");
    }
    const int n = floor.panic("telegram", origin);
    reply("⛔ Hitni prekidač: pauza + zatvaranje " + std::to_string(n) + " pozicija.");
  } else if (one_of(cmd, {"podesavanja", "settings"})) {
    reply(settings_view());
  } else {
    reply("Nepoznata komanda. /pomoc za listu.");
  }
}

// Builds the view from one settings snapshot: first the general fields in snapshot order, then one
// line for each desk. A section or entry that is missing or not an object is skipped, so an odd
// snapshot shortens the view instead of failing it.
std::string TelegramBot::settings_view() const {
  const Value snap = settings.snapshot();
  const auto ai_off = ai_off_reason(*cfg.read());
  std::vector<std::string> lines;
  if (auto fields = snap.find("fields"); fields != snap.end() && fields->is_object()) {
    for (const auto& [key, f] : fields->items()) {
      // rfind with position 0 tests for a prefix. Keys that begin with "telegram" are left out so
      // that the bot's own credentials do not appear in the chat.
      if (key.rfind("telegram", 0) == 0 || !f.is_object()) continue;
      lines.push_back(py::str(f.value("desc", Value(""))) + ": " +
                      setting_text(f.contains("value") ? f["value"] : Value(nullptr)));
      // Placed right after the switch so that the reason stands directly under the line it
      // explains.
      if (key == "ai_enabled" && ai_off) lines.push_back("⚠️ AI tim ne radi: " + *ai_off);
    }
  }
  if (auto desks = snap.find("desks"); desks != snap.end() && desks->is_object()) {
    for (const auto& [key, desk] : desks->items()) {
      if (!desk.is_object()) continue;
      // A named copy, because `sym` below refers into it until the end of this pass.
      const Value fields = desk.value("fields", Value::object());
      std::vector<std::string> symbols;
      const Value& sym = field_value(fields, "symbols");
      // Symbols may be a list or a single string. Anything else leaves the list empty, and the
      // desk's line then shows nothing between two commas.
      if (sym.is_array()) {
        for (const auto& s : sym) symbols.push_back(py::str(s));
      } else if (sym.is_string() && !sym.get<std::string>().empty()) {
        symbols.push_back(sym.get<std::string>());
      }
      // A desk without a name is shown by its key.
      lines.push_back(py::str(desk.value("name", Value(key))) + ": " +
                      (py::truthy(field_value(fields, "enabled")) ? "uključen" : "isključen") +
                      ", " + join(symbols, ", ") + ", AI pregled " +
                      (py::truthy(field_value(fields, "ai_review")) ? "da" : "ne"));
    }
  }
  return "⚙️ Podešavanja:\n" + join(lines, "\n");
}

// One line on what the manual closes over the whole journal cost or earned against leaving the
// positions to the system; empty when the journal cannot be read.
std::string TelegramBot::discipline_text() const {
  Discipline d;
  try {
    d = j.discipline();
  } catch (const std::exception&) {
    return "";
  }
  const std::string n = std::to_string(d.manual_closed);
  if (d.manual_closed == 0) return "Disciplina: nijedno ručno zatvaranje – bravo.";
  // Differences under one dollar count as equal: 10 by hand against 10.4 from the system is 0.4.
  if (std::fabs(d.delta) < 1)
    return "Disciplina: " + n + " ručnih zatvaranja – isti rezultat kao bot.";
  // A positive delta means the system would have earned more. Closes at 10 and 5 that went on to
  // 27.6 and 25 give 17.6 + 20 = 37.6, shown as 38.
  if (d.delta > 0) {
    return "Disciplina: " + n + " ručnih zatvaranja te je koštalo " + py::fixed(d.delta, 0) +
           "$ (bot bi bio bolji).";
  }
  // delta is negative here and is turned round for display: -12.2 reads as 12 dollars gained.
  return "Disciplina: " + n + " ručnih zatvaranja ti je donelo " + py::fixed(-d.delta, 0) +
         "$ više od bota.";
}

// Returns a fragment with no sign in front and no full stop, because the /hitno row builds it into
// a longer sentence while other rows send it alone.
std::string too_old_answer(std::chrono::seconds age) {
  return "poslato pre " + std::to_string(age.count()) + " s – nije izvršeno, pošalji ponovo";
}

}  // namespace brontix
