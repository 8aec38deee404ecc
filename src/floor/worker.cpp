// The worker's start-up, in its fixed order.
#include "floor/worker.h"

#include <SQLiteCpp/Exception.h>
#include <errno.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "ai/desk.h"
#include "ai/grok_client.h"
#include "broker/sim/backend.h"
#include "config/i18n.h"
#include "config/notify.h"
#include "config/settings.h"
#include "core/app_root.h"
#include "core/clock.h"
#include "core/config_load.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "dashboard/dashboard.h"
#include "dashboard/tunnel.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"
#include "reports/reports.h"
#include "risk/holidays.h"
#include "telegram/telegram_bot.h"

namespace brontix {

using namespace floor_detail;

namespace {

// The name under which the process list shows the worker.
std::string process_name() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : BRAND;
}

// Builds the AI client and the analyst desk; none (logged and announced, the refusal in `why`)
// when the service refuses to start at run time, for example without XAI_API_KEY. Other errors
// escape.
ai::Desk* build_ai(LiveConfig& cfg, Journal& journal, std::string& why) {
  try {
    auto* grok = new GrokClient(cfg, journal);
    if (const auto warning = grok->budget_warning()) {
      log().warn("{}", *warning);
      notify::send(*warning);
    }
    return new ai::Desk(*grok, cfg, &journal);
  } catch (const KeyError&) {
    throw;
  } catch (const ValueError&) {
    throw;
  } catch (const TypeError&) {
    throw;
  } catch (const std::runtime_error& e) {
    log().warn("{} – AI tim je isključen, timovi rade samo po pravilima.", e.what());
    notify::send(std::string("⚠️ ") + e.what() + " AI tim je isključen.");
    why = e.what();
    return nullptr;
  }
}

// Publishes whether the AI team runs and why not (`why`, none when empty) in the live
// configuration's `runtime`: the dashboard shows the team as it runs, not only as configured.
void set_ai_runtime(LiveConfig& cfg, bool running, const std::string& why) {
  cfg.update([running, &why](Value& r) {
    if (!r.contains("runtime") || !r["runtime"].is_object()) r["runtime"] = Value::object();
    r["runtime"]["ai_running"] = running;
    r["runtime"]["ai_off_reason"] = why.empty() ? Value() : Value(why);
  });
}

// The journal at `journal_path` (below the application folder). When it cannot be opened the log
// says so, naming the journal, before the error ends the start-up; a journal that another program
// holds locked beyond the busy time-out is named as such.
Journal* open_journal(const std::string& journal_path) {
  try {
    return new Journal((brontix::root() / journal_path).string());
  } catch (const std::exception& e) {
    const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
    if (sql && (sql->getErrorCode() == SQLITE_BUSY || sql->getErrorCode() == SQLITE_LOCKED)) {
      log().error(
          "Dnevnik {} je zaključan: drugi program ga drži (zaključavanje baze, \"database is "
          "locked\") duže od 30 s. Zatvori taj program (npr. sqlite3), pa pokreni ponovo.",
          journal_path);
    } else {
      log().error("Dnevnik {} se ne može otvoriti: {}", journal_path, e.what());
    }
    throw;
  }
}

}  // namespace

void worker_main(FloorHooks hooks) {
  // An error that ends the worker waits a little for the notices already posted, so that the
  // user still hears what led up to it.
  struct NoticesOut {
    ~NoticesOut() {
      if (std::uncaught_exceptions() > 0) notify::drain(std::chrono::seconds(5));
    }
  } notices_out;
  // Everything built here lives for the rest of the process: the threads started below keep
  // references to it, so nothing is ever destroyed.
  setup_logging();
  load_env();
  auto* cfg = new LiveConfig(load_config());
  // In English: only the test suite sets a test clock, and the line is for its developer.
  if (const std::string& note = SystemClock::instance().test_clock_note(); !note.empty()) {
    log().info("{}", note);
  }
  if (!cfg->read()->is_object()) throw TypeError("config.yaml: očekivano je mapiranje ključeva");
  const Value root = *cfg->read();
  const std::string journal_path = text_of(need(root, "journal_path"));
  auto* journal = open_journal(journal_path);
  auto* settings = new Settings(brontix::root() / "data" / "settings.json", *cfg);
  notify::configure(*cfg);
  const auto now_root = cfg->read();
  set_lang(now_root->contains("lang") ? (*now_root)["lang"] : Value());

  const Value& dash = section(*now_root, "dashboard");
  const int port = static_cast<int>(py::to_int(dash.contains("port") ? dash["port"] : Value(8787)));
  if (port_in_use(port)) {
    const std::string text =
        "STOP: na portu " + std::to_string(port) +
        " već radi druga kopija bota (verovatno stari proces u pozadini). Zatvori je (spisak "
        "procesa: pgrep -a " +
        process_name() +
        ", pa kill sa njenim PID-om) ili restartuj računar, pa pokreni ponovo. Dve kopije bi "
        "trgovale duplo.";
    log().error("{}", text);
    notify::send("⚠️ " + text);
    throw ExitRequest(4);
  }
  DashboardHooks dh;
  dh.settings_snapshot = [settings] { return settings->snapshot(); };
  dh.holiday_name = [](const std::string& date) -> std::optional<std::string> {
    const auto t = py::strptime(date, "%Y-%m-%d").time;
    return holiday_name(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
  };
  dh.tunnel_host = [] { return tunnel_host(); };
  // The floor once it is built; none in the dashboard-only mode, where nothing takes commands.
  // A floor that does not trade yet (being built, or its start-up checks refused) applies the
  // pause and settings rows before its desks start; the rest waits until it trades.
  auto* floor_built = new std::atomic<Floor*>(nullptr);
  const bool floor_will_run = flag(section(*cfg->read(), "mt5"), "enabled", true);
  dh.takes_commands = [floor_built, floor_will_run](const std::string& kind) {
    if (!floor_will_run) return false;
    if (kind == "settings") return true;
    const Floor* f = floor_built->load();
    return f != nullptr && f->takes_commands();
  };
  const std::string key = start_dashboard(journal->path(), *cfg, port, std::move(dh));
  log().info("Kontrolna tabla: http://localhost:{}", port);
  if (flag(dash, "phone_link", true)) start_tunnel(port, key, *journal);

  if (!flag(section(*cfg->read(), "mt5"), "enabled", true)) {
    const std::string off = "MT5 deo je isključen (config.yaml → mt5: enabled: false).";
    log().info("{}", off);
    set_ai_runtime(*cfg, false, off);  // no AI team runs without the floor
    notify::send(std::string(BRAND) +
                 " pokrenut – MT5 isključen. Tabla: http://localhost:" + std::to_string(port));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  ai::Desk* analysts = nullptr;
  // The team is built here only: switched on later, it runs from the next start.
  std::string ai_off_reason =
      "bio je isključen pri pokretanju bota – proradiće posle ponovnog pokretanja.";
  if (flag(section(*cfg->read(), "grok"), "enabled", true)) {
    ai_off_reason.clear();
    analysts = build_ai(*cfg, *journal, ai_off_reason);
  }
  set_ai_runtime(*cfg, analysts != nullptr, ai_off_reason);

  use_backend(make_backend(*cfg->read()));
  auto* mt = new MT5Client(py::to_int(need(*cfg->read(), "magic")));
  FloorOptions o;
  o.settings = settings;
  o.hooks = std::move(hooks);
  if (!o.hooks.maybe_run) {
    o.hooks.maybe_run = [](Journal& j, LiveConfig& c, MT5Client& m, UtcTime now) {
      maybe_run(j, c, m, now);
    };
  }
  if (!o.hooks.trade_chart) {
    o.hooks.trade_chart = [](Journal& j, MT5Client& m, std::int64_t ticket, const Value& desk) {
      return trade_chart(j, m, ticket, desk);
    };
  }
  if (!o.hooks.telegram) {
    // The chat bot polls on the floor's "telegram" thread and ends once the floor stops.
    o.hooks.telegram = [cfg, settings, journal](Floor& fl) {
      TelegramBot bot(*cfg, *settings, *journal, fl);
      bot.set_wait([&fl](std::chrono::seconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!fl.stopped() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      while (!fl.stopped()) bot.run_once();
    };
  }
  auto* floor = new Floor(*cfg, *mt, analysts, *journal, std::move(o));
  floor_built->store(floor);
  floor->run_forever();
}

}  // namespace brontix
