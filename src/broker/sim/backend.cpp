/*
 * Turns the configuration mapping into a ready simulated terminal. The settings start from the
 * defaults of SimConfig, and a key replaces its default only when it is present, not null and
 * passes its check; the first wrong value throws a ValueError. The factory checks the backend name
 * before it reads the settings, and applies the environment switch last, on the finished terminal.
 */
#include "broker/sim/backend.h"

#include <cmath>
#include <cstdlib>

#include "core/app_root.h"
#include "core/errors.h"

namespace brontix {

namespace {

[[noreturn]] void bad(const std::string& key, const std::string& what) {
  throw ValueError("sim: " + key + " " + what);
}

// Null counts as missing, so a key left blank keeps its default. The pointer leads into `sim` and
// is good only as long as that value lives.
const Value* get(const Value& sim, const char* key) {
  if (!sim.is_object() || !sim.contains(key) || sim[key].is_null()) return nullptr;
  return &sim[key];
}

// Accepts whole numbers as well, but refuses infinity and NaN, which range comparisons such as `<=
// 0` would not reliably catch.
double number(const Value& v, const char* key) {
  if (!v.is_number() || v.is_boolean() || !std::isfinite(v.get<double>())) {
    bad(key, "mora biti broj");
  }
  return v.get<double>();
}

std::int64_t integer(const Value& v, const char* key, std::int64_t lo, std::int64_t hi) {
  if (!v.is_number_integer()) bad(key, "mora biti ceo broj");
  const auto x = v.get<std::int64_t>();
  if (x < lo || x > hi) {
    bad(key, "mora biti između " + std::to_string(lo) + " i " + std::to_string(hi));
  }
  return x;
}

bool flag(const Value& v, const char* key) {
  if (!v.is_boolean()) bad(key, "mora biti da/ne");
  return v.get<bool>();
}

// The fallback goes through the same last step as a configured path, so a relative one lands under
// the application folder.
std::filesystem::path path(const Value* v, const char* key, const char* fallback) {
  std::filesystem::path p = fallback;
  if (v) {
    if (!v->is_string() || v->get<std::string>().empty()) bad(key, "mora biti neprazan tekst");
    p = v->get<std::string>();
  }
  return p.is_absolute() ? p : root() / p;
}

}  // namespace

SimConfig sim_config_from(const Value& cfg) {
  // Static, so that the reference below can bind to it without a copy when the section is missing
  // or null.
  static const Value kEmpty = Value::object();
  const Value& sim =
      cfg.is_object() && cfg.contains("sim") && !cfg["sim"].is_null() ? cfg["sim"] : kEmpty;
  if (!sim.is_object()) bad("", "sekcija mora biti mapa");
  SimConfig c;
  c.instruments = instruments_from_config(sim);
  if (const Value* v = get(sim, "seed")) {
    // Negative seeds are allowed and wrap around: -1 becomes the largest 64-bit value.
    c.seed = static_cast<std::uint64_t>(integer(*v, "seed", INT64_MIN, INT64_MAX));
  }
  if (const Value* v = get(sim, "balance")) {
    c.balance = number(*v, "balance");
    if (c.balance <= 0) bad("balance", "mora biti veći od nule");
  }
  if (const Value* v = get(sim, "leverage")) {
    c.leverage = static_cast<int>(integer(*v, "leverage", 1, 5000));
  }
  if (const Value* v = get(sim, "currency")) {
    if (!v->is_string() || v->get<std::string>().empty()) bad("currency", "mora biti tekst");
    c.currency = v->get<std::string>();
  }
  if (const Value* v = get(sim, "live")) c.live = flag(*v, "live");
  if (const Value* v = get(sim, "login")) c.login = integer(*v, "login", 1, INT64_MAX);
  if (const Value* v = get(sim, "server_offset_hours")) {
    const double h = number(*v, "server_offset_hours");
    // The offset must be whole minutes: 5.75 hours give 345 minutes and 20700 seconds, while 2.01
    // hours give 120.6 and are refused.
    const double minutes = h * 60.0;
    if (h < -12 || h > 14 || minutes != std::floor(minutes)) {
      bad("server_offset_hours", "mora biti ceo broj minuta između -12 i 14 sati");
    }
    c.server_offset = std::chrono::seconds(static_cast<std::int64_t>(minutes) * 60);
  }
  if (const Value* v = get(sim, "always_open")) c.always_open = flag(*v, "always_open");
  if (const Value* v = get(sim, "history_days")) {
    c.history_days = static_cast<int>(integer(*v, "history_days", 1, 400));
  }
  c.history_dir = path(get(sim, "history_dir"), "history_dir", "data/history");
  c.state_file = path(get(sim, "state_file"), "state_file", "data/sim_state.json");
  return c;
}

std::shared_ptr<TerminalApi> make_backend(const Value& cfg, const Clock& clock) {
  std::string name = "sim";
  if (cfg.is_object() && cfg.contains("mt5") && cfg["mt5"].is_object() &&
      cfg["mt5"].contains("backend") && !cfg["mt5"]["backend"].is_null()) {
    const Value& v = cfg["mt5"]["backend"];
    // A value that is not text is dumped, so the error below can still show what was written.
    name = v.is_string() ? v.get<std::string>() : v.dump();
  }
  if (name != "sim") {
    throw ValueError("mt5.backend: nepoznat terminal \"" + name +
                     "\" (ova verzija ima samo \"sim\")");
  }
  auto sim = std::make_shared<SimTerminal>(sim_config_from(cfg), clock);
  if (const char* v = std::getenv(kSimExitAfterFillEnv); v && *v) {
    // The faults are read, changed and put back whole, so the others keep their values.
    SimFaults f = sim->faults();
    f.exit_after_fill = true;
    sim->set_faults(std::move(f));
  }
  return sim;
}

}  // namespace brontix
