// The real executable as a worker: exit codes at start-up, the dashboard-only mode and a
// trading run on the simulated terminal, checked through the fake Bot API and the journal.
#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker/mt5_client.h"
#include "broker/sim/backend.h"
#include "core/http.h"
#include "core/json.h"
#include "core/py.h"
#include "dashboard/test_support.h"
#include "journal/journal.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"
#include "testing/test_clock.h"
#include "testing/wait.h"

extern char** environ;

namespace brontix {
namespace {

namespace fs = std::filesystem;

// This process and every worker it starts trade on a fixed weekday and hour.
[[maybe_unused]] const std::string& kClock = testing::use_test_clock();
using namespace std::chrono_literals;
using testing::eventually;

// A fake Bot API recording the texts of sendMessage and handing out the messages given to
// `deliver` from getUpdates. A silent one never answers sendMessage (until it is destroyed), a
// slow one after `delay`. The server is the last member, so it is the first one destroyed: its
// threads have ended before the texts they write to go.
class BotApi {
 public:
  explicit BotApi(bool silent = false, std::chrono::milliseconds delay = {}) {
    http_.on("POST", "/bottest-token-0123456789/sendMessage",
             [this, silent, delay](const httplib::Request& req, httplib::Response& res) {
               std::unique_lock l(m_);
               texts_.push_back(py::loads(req.body)["text"].get<std::string>());
               if (silent || delay.count() > 0) {
                 ended_.wait_for(l, silent ? std::chrono::minutes(5) : delay,
                                 [this] { return end_; });
               }
               res.set_content(R"({"ok": true, "result": {}})", "application/json");
             });
    http_.on("POST", "/bottest-token-0123456789/getUpdates",
             [this](const httplib::Request&, httplib::Response& res) {
               std::unique_lock l(m_);
               // A short long poll: the worker's bot asks again at once.
               ended_.wait_for(l, std::chrono::seconds(1),
                               [this] { return end_ || !updates_.empty(); });
               Value answer{{"ok", true}, {"result", updates_}};
               updates_ = Value::array();
               res.set_content(py::dumps(answer), "application/json");
             });
  }
  // Hands `text` to the worker's bot as a message of the private chat sent at Unix time `date`.
  void deliver(const std::string& text, std::int64_t date) {
    std::lock_guard l(m_);
    Value chat{{"id", 42}, {"type", "private"}};
    Value message{{"message_id", next_id_}, {"date", date}, {"chat", chat}, {"text", text}};
    updates_.push_back(Value{{"update_id", next_id_++}, {"message", message}});
    ended_.notify_all();
  }
  ~BotApi() {
    {
      std::lock_guard l(m_);
      end_ = true;
    }
    ended_.notify_all();
  }
  std::string yaml() const {
    return "telegram:\n  enabled: true\n  token: test-token-0123456789\n  chat_id: '42'\n"
           "  api_base: " +
           http_.base_url() + "\n";
  }
  std::vector<std::string> texts() {
    std::lock_guard l(m_);
    return texts_;
  }

 private:
  std::mutex m_;
  std::condition_variable ended_;
  bool end_ = false;
  Value updates_ = Value::array();
  std::int64_t next_id_ = 1000;
  std::vector<std::string> texts_;
  testing::FakeHttpServer http_;
};

// A desk that trades on every M1 bar the momentum strategy marks, holding each position one
// minute, on a simulated terminal that quotes around the clock.
const char* kTradingConfig = R"(magic: 7000
symbols: [EURUSD, XAUUSD]
journal_path: data/journal.db
risk:
  risk_per_trade_pct: 0.5
  max_risk_per_trade_pct: 1.0
  daily_loss_limit_pct: 50
  max_drawdown_pct: 90
  max_open_positions: 6
  max_trades_per_day: 100
  no_new_trades_friday_after_utc: 24
  close_friday_at_utc: 24
  close_before_weekend: false
  holidays_enabled: false
  max_spread_atr_ratio: 0.5
  min_sl_atr: 0.1
  max_sl_atr: 10
  min_reward_risk: 1.0
  mentor_enabled: false
desks:
  brzi:
    enabled: true
    magic: 7001
    strategy: momentum
    symbols: [EURUSD, XAUUSD, GBPUSD, USDJPY]
    params: {sl_atr: 1.0, tp_atr: 2.0}
    sessions: [[0, 24]]
    max_hold_min: 1
    poll_seconds: 1
    ai_review: false
    max_open: 6
    max_trades_per_day: 100
    max_spread_atr: 0.5
grok: {enabled: false}
mt5: {enabled: true, backend: sim}
sim: {seed: 11, always_open: true, history_days: 3}
)";

class Worker : public ::testing::Test {
 protected:
  Worker() {
    dir.write("web/i18n.json", "{}");
    exe = dir / "brontix";
    fs::copy_file(BRONTIX_EXE, exe);
  }
  ~Worker() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts the worker; `extra_env` ("NAME=value") is added to the environment.
  void start(const std::vector<std::string>& extra_env = {}) {
    std::string path = exe.string();
    char flag[] = "--worker";
    char* argv[] = {path.data(), flag, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Credentials from the environment must never reach a real service from a test.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("TELEGRAM_", 0) == 0 || v.rfind("XAI_API_KEY", 0) == 0) continue;
      env_text.push_back(v);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // A configuration that serves the dashboard on `port` with no trading floor.
  void write_dashboard_only_config(int port) {
    dir.write("config.yaml",
              "journal_path: data/journal.db\nmt5: {enabled: false}\n"
              "dashboard: {port: " +
                  std::to_string(port) + ", phone_link: false}\n" + bot.yaml());
  }
  int wait_exit() {
    const int status = wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The raw wait status of the worker's end.
  int wait_status() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
    return status;
  }
  // The worker's exit code once it ended within `limit`; none while it still runs.
  std::optional<int> exit_within(std::chrono::seconds limit) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return std::nullopt;
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The simulated terminal's section, with its files in the test's folder.
  Value sim_section() const {
    Value sim = Value::object();
    sim["seed"] = 11;
    sim["always_open"] = true;
    sim["history_days"] = 3;
    sim["state_file"] = (dir / "data/sim_state.json").string();
    sim["history_dir"] = (dir / "data/history").string();
    return sim;
  }
  // The trading configuration with every desk off (nothing trades by itself), the dashboard on
  // `port` and the chat of `bot_yaml`.
  void write_floor_only_config(int port, const std::string& bot_yaml) {
    std::string cfg = kTradingConfig;
    cfg.replace(cfg.find("enabled: true"), 13, "enabled: false");
    cfg.replace(cfg.find("sim: {"), std::string::npos, "sim: " + py::dumps(sim_section()) + "\n");
    dir.write("config.yaml", cfg + "dashboard: {port: " + std::to_string(port) +
                                 ", phone_link: false}\n" + bot_yaml);
  }
  // The simulated terminal of the configuration, opened in this process.
  std::shared_ptr<TerminalApi> terminal() const {
    return make_backend(Value{{"sim", sim_section()}});
  }
  // Opens `n` buy positions of 0.04 lot of the floor's magic and their journal rows, before the
  // worker starts; their tickets.
  std::vector<std::int64_t> open_before_start(int n) {
    std::vector<std::int64_t> tickets;
    use_backend(terminal());
    MT5Client c(7000);
    c.connect();
    const std::string sym = *c.resolve_symbol("EURUSD");
    Journal journal((dir / "data/journal.db").string());
    for (int i = 0; i < n; ++i) {
      const OpenResult r = c.open_market(sym, "buy", 0.04, 0, 0, "brx-test");
      EXPECT_TRUE(r.ok) << r.message;
      if (!r.ok) break;
      tickets.push_back(*r.ticket);
      TradeFields t;
      t.ticket = *r.ticket;
      t.symbol = "EURUSD";
      t.side = "buy";
      t.volume = 0.04;
      t.entry = 1.1;
      journal.add_trade(t);
    }
    use_backend(nullptr);
    return tickets;
  }
  // POSTs `body` to the dashboard's `path` until the floor takes it (or `limit` passes); the
  // queued row's id, 0 when it never was.
  std::int64_t post_until_taken(int port, const std::string& path, const Value& body,
                                std::chrono::seconds limit = 120s) {
    std::int64_t id = 0;
    eventually(
        [&] {
          try {
            const HttpResponse r =
                http_post_json("http://127.0.0.1:" + std::to_string(port) + path, body);
            if (r.status == 200) id = r.json()["id"].get<std::int64_t>();
          } catch (const std::exception&) {
          }
          return id != 0;
        },
        limit);
    return id;
  }

  testing::TempDir dir;
  fs::path exe;
  pid_t pid = 0;
  BotApi bot;
};

TEST_F(Worker, BusyPortEndsWithCode4AndTheNotice) {
  testing::FakeHttpServer other;  // another worker's dashboard
  const int port = other.port();
  dir.write("config.yaml",
            "journal_path: data/journal.db\nmagic: 1\nsymbols: [EURUSD]\n"
            "risk: {}\ndashboard: {port: '" +
                std::to_string(port) + "'}\n" + bot.yaml());
  start();
  EXPECT_EQ(wait_exit(), 4);
  EXPECT_TRUE(fs::exists(dir / "data/journal.db"));
  ASSERT_EQ(bot.texts().size(), 1u);
  EXPECT_EQ(bot.texts()[0],
            "⚠️ STOP: na portu " + std::to_string(port) +
                " već radi druga kopija bota (verovatno stari proces u pozadini). Zatvori je "
                "(spisak procesa: pgrep -a brontix, pa kill sa njenim PID-om) ili restartuj "
                "računar, pa pokreni ponovo. Dve kopije bi trgovale duplo.");
  EXPECT_FALSE(fs::exists(dir / "data/dashboard_key.txt"));
}

TEST_F(Worker, MissingJournalPathEndsWithCode1BeforeTheDashboard) {
  dir.write("config.yaml", "magic: 1\nsymbols: [EURUSD]\n" + bot.yaml());
  start();
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_FALSE(dir.read("logs/crash.log").empty());
  EXPECT_FALSE(fs::exists(dir / "data/dashboard_key.txt"));
}

// With no trading floor, a command is refused at once instead of waiting for a worker that
// would carry it out much later.
TEST_F(Worker, DashboardOnlyModeRefusesCommands) {
  const int port = testing::closed_port();
  write_dashboard_only_config(port);
  start();
  ASSERT_TRUE(eventually([&] { return !bot.texts().empty(); }, 60s));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const char* path : {"/api/closeall", "/api/close"}) {
    const HttpResponse r = http_post_json(base + path, Value{{"ticket", 5}});
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.json(), Value({{"error", "trgovanje nije pokrenuto – komanda nije primljena"}}))
        << path;
  }
  ReadOnlyJournal j((dir / "data/journal.db").string());
  EXPECT_EQ(j._one("SELECT COUNT(*) FROM commands")->at(0), 0);
}

TEST_F(Worker, DashboardOnlyModeServesAndEndsWith130OnInterrupt) {
  const int port = testing::closed_port();
  write_dashboard_only_config(port);
  start();
  const std::string notice =
      "brontix pokrenut – MT5 isključen. Tabla: http://localhost:" + std::to_string(port);
  ASSERT_TRUE(eventually([&] { return !bot.texts().empty(); }, 60s));
  EXPECT_EQ(bot.texts()[0], notice);
  EXPECT_TRUE(fs::exists(dir / "data/dashboard_key.txt"));
  // Without the floor no AI team runs, and the state says why.
  const Value state = http_get("http://127.0.0.1:" + std::to_string(port) + "/api/state").json();
  EXPECT_EQ(state["ai_enabled"], false);
  EXPECT_EQ(state["ai_off_reason"], "MT5 deo je isključen (config.yaml → mt5: enabled: false).");
  // Silent clients beyond the request threads do not stop the dashboard, and only requests that
  // name this server are served.
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(testing::connect_to(port, 10));
  const std::string favicon = "GET /favicon.ico HTTP/1.0\r\nHost: ";
  EXPECT_EQ(
      testing::raw_request(port, favicon + "127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 10)
          .status,
      204);
  EXPECT_EQ(
      testing::raw_request(port, favicon + "evil.example:" + std::to_string(port) + "\r\n\r\n", 10)
          .status,
      403);
  for (int fd : silent) ::close(fd);
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(), 130);
}

TEST_F(Worker, TradesOnTheSimulatedTerminal) {
  const int port = testing::closed_port();
  dir.write("config.yaml", std::string(kTradingConfig) + "dashboard: {port: " +
                               std::to_string(port) + ", phone_link: false}\n" + bot.yaml());
  start();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "data/journal.db"); }, 30s));
  ReadOnlyJournal j((dir / "data/journal.db").string());
  auto count = [&](const char* sql) {
    try {
      const auto row = j._one(sql);
      return row ? py::to_int((*row)[0]) : 0;
    } catch (const std::exception&) {
      return std::int64_t{0};
    }
  };
  EXPECT_TRUE(eventually(
      [&] {
        return count(
                   "SELECT COUNT(*) FROM events WHERE kind='start' AND "
                   "agent='system'") == 1;
      },
      30s));
  // Positions open on the first closed bars and are closed after their minute at the latest.
  ASSERT_TRUE(eventually(
      [&] { return count("SELECT COUNT(*) FROM trades WHERE status='closed'") > 0; }, 200s));
  EXPECT_GT(count("SELECT COUNT(*) FROM events WHERE kind='open' AND agent='scalper'"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM agent_status WHERE agent='exec'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k='snapshot'"), 1);
  const auto texts = bot.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "brontix pokrenut – balans 10000.00 USD, timovi: brzi, AI pregled: ne");
}

// A worker that ends right after the broker filled its desk's first order, before the desk wrote
// the trade's row, leaves the position with the broker alone. The next worker takes it over into
// the journal (row with the position's own opening time, a "warn" event, a notice) and its desk
// manages it: with a holding time of one minute it is closed and its result booked.
TEST_F(Worker, APositionFilledRightBeforeACrashIsTakenOverAndClosedAfterTheRestart) {
  const int port = testing::closed_port();
  dir.write("config.yaml", std::string(kTradingConfig) + "dashboard: {port: " +
                               std::to_string(port) + ", phone_link: false}\n" + bot.yaml());
  start({std::string(kSimExitAfterFillEnv) + "=1"});
  const auto code = exit_within(300s);
  ASSERT_TRUE(code) << "no order was filled";
  ASSERT_EQ(*code, kSimExitAfterFill);
  const std::string crashed_at =
      py::strftime(SystemClock::instance().utc_now(), "%Y-%m-%d %H:%M:%S");
  const std::string db = (dir / "data/journal.db").string();
  auto one = [&](const std::string& sql, const SqlArgs& args = {}) -> Value {
    try {
      ReadOnlyJournal fresh(db);
      const auto row = fresh._one(sql, args);
      return row ? (*row)[0] : Value();
    } catch (const std::exception&) {
      return Value();
    }
  };
  ASSERT_EQ(one("SELECT COUNT(*) FROM trades"), 0);

  start();
  const std::string reason = "Preuzeta iz terminala posle prekida rada.";
  ASSERT_TRUE(eventually(
      [&] { return !one("SELECT ticket FROM trades WHERE reason=?", {reason}).is_null(); }, 120s));
  const std::int64_t ticket = py::to_int(one("SELECT ticket FROM trades WHERE reason=?", {reason}));
  EXPECT_EQ(one("SELECT desk FROM trades WHERE ticket=?", {ticket}), "brzi");
  EXPECT_LE(py::str(one("SELECT opened_at FROM trades WHERE ticket=?", {ticket})), crashed_at);
  const std::string stated = "Pozicija #" + std::to_string(ticket) + " (";
  EXPECT_EQ(one("SELECT COUNT(*) FROM events WHERE agent='scalper' AND kind='warn' AND "
                "substr(text,1,length(?))=?",
                {stated, stated}),
            1);
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& t : bot.texts()) {
          if (t.find(": " + stated) != std::string::npos) return true;
        }
        return false;
      },
      30s));
  // Managed from then on: closed after its minute at the latest, and booked.
  ASSERT_TRUE(eventually(
      [&] { return one("SELECT status FROM trades WHERE ticket=?", {ticket}) == "closed"; }, 200s));
  EXPECT_FALSE(one("SELECT profit FROM trades WHERE ticket=?", {ticket}).is_null());
}

// A worker holding its journal, a command from the dashboard (which opens a second journal object
// in the worker), then an outside program (like the sqlite3 shell) opening the file read-write and
// closing it: the write-ahead log stays, and the worker's later writes and both commands reach a
// fresh reader.
TEST_F(Worker, ADashboardCommandAndAnOutsideReaderLeaveTheJournalWhole) {
  const int port = testing::closed_port();
  dir.write("config.yaml", std::string(kTradingConfig) + "dashboard: {port: " +
                               std::to_string(port) + ", phone_link: false}\n" + bot.yaml());
  start();
  const std::string db = (dir / "data/journal.db").string();
  // Each read opens and closes a connection of its own: nothing of this process holds the file.
  auto snapshot_ts = [&]() -> std::string {
    try {
      ReadOnlyJournal fresh(db);
      const auto row = fresh._one("SELECT v FROM kv WHERE k='snapshot'");
      return row ? py::loads((*row)[0].get<std::string>()).value("ts", "") : "";
    } catch (const std::exception&) {
      return "";
    }
  };
  ASSERT_TRUE(eventually([&] { return !snapshot_ts().empty(); }, 120s));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/pause";
  auto post = [&](bool paused) {
    const HttpResponse r = http_post_json(url, Value{{"paused", paused}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.ok() ? r.json()["id"].get<std::int64_t>() : 0;
  };
  const std::int64_t first = post(true);

  {
    SQLite::Database outside(db, SQLite::OPEN_READWRITE);
    SQLite::Statement q(outside, "SELECT COUNT(*) FROM events");
    ASSERT_TRUE(q.executeStep());
  }
  EXPECT_TRUE(fs::exists(db + "-wal"));
  EXPECT_TRUE(fs::exists(db + "-shm"));

  const std::int64_t second = post(false);
  const std::string before = snapshot_ts();
  EXPECT_TRUE(eventually(
      [&] {
        const std::string now = snapshot_ts();
        return !now.empty() && now != before;
      },
      30s))
      << before;
  ReadOnlyJournal fresh(db);
  for (const std::int64_t id : {first, second}) {
    const auto row = fresh._one("SELECT kind FROM commands WHERE id=?", {id});
    ASSERT_TRUE(row) << id;
    EXPECT_EQ((*row)["kind"], "settings");
  }
}

// The live-account refusal is a message of two lines: the log holds it as two entries, and every
// line of the log starts with its time, level and logger.
TEST_F(Worker, EveryLineOfTheLogIsAnEntryAlsoForTheLiveAccountRefusal) {
  std::string config = kTradingConfig;
  const std::string sim = "history_days: 3}";
  config.replace(config.find(sim), sim.size(), "history_days: 3, live: true}");
  dir.write("config.yaml", config + "dashboard: {port: " + std::to_string(testing::closed_port()) +
                               ", phone_link: false}\n" + bot.yaml());
  start();
  const std::string second = "Bot radi samo na DEMO nalogu dok to sam ne promeniš.";
  ASSERT_TRUE(eventually(
      [&] { return dir.read("logs/bot.log").find(second + "\n") != std::string::npos; }, 60s));
  const std::regex entry(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (DEBUG  |INFO   |WARNING|ERROR  |CRITICAL) \S+ *\S.*)");
  std::istringstream lines(dir.read("logs/bot.log"));
  std::vector<std::string> refusal;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
    if (line.find("STOP: ovo je PRAVI (live) nalog") != std::string::npos ||
        line.find(second) != std::string::npos) {
      refusal.push_back(line.substr(20));  // without the time
    }
  }
  EXPECT_EQ(refusal, (std::vector<std::string>{
                         "ERROR   bot    STOP: ovo je PRAVI (live) nalog, a u config.yaml je "
                         "allow_live: false.",
                         "ERROR   bot    " + second}));
}

// A "close 50 %" from the dashboard, with the worker killed right after the broker carried it
// out and before the row was finished: after the restart the row is settled from the broker and
// nothing is closed a second time.
TEST_F(Worker, ACloseCutOffAfterTheBrokerIsSettledNotRunAgain) {
  const int port = testing::closed_port();
  write_floor_only_config(port, bot.yaml());
  // A 0.04 lot position of the floor's magic and its journal row, before the worker starts.
  const std::int64_t ticket = open_before_start(1).at(0);

  start({"BRONTIX_FAULT=command_after_broker"});
  // Refused (or not served yet) until the floor takes commands.
  const std::int64_t id =
      post_until_taken(port, "/api/close", Value{{"ticket", ticket}, {"fraction", 0.5}});
  ASSERT_NE(id, 0);
  const int status = wait_status();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string db = (dir / "data/journal.db").string();
  auto row = [&] { return *ReadOnlyJournal(db)._one("SELECT * FROM commands WHERE id=?", {id}); };
  EXPECT_EQ(row()["status"], "pending");
  EXPECT_EQ(py::loads(row()["taken"].get<std::string>())["volume"], 0.02);

  start();
  ASSERT_TRUE(eventually([&] { return row()["status"] != "pending"; }, 120s));
  EXPECT_EQ(row()["status"], "done");
  EXPECT_EQ(row()["result"], "zatvoreno 0.02 lot, ostaje 0.02 lot (radnik je stao pre odgovora)");
  EXPECT_EQ(ReadOnlyJournal(db)._one("SELECT volume FROM trades WHERE ticket=?", {ticket})->at(0),
            0.02);
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(), 130);

  // The broker's books: one close of 0.02 lot, 0.02 lot still open.
  auto api = terminal();
  use_backend(api);
  MT5Client c(7000);
  c.connect();
  ASSERT_TRUE(c.position_by_ticket(ticket));
  EXPECT_EQ(c.position_by_ticket(ticket)->volume, 0.02);
  int closes = 0;
  const auto deals = api->history_deals_get(ticket);
  ASSERT_TRUE(deals);
  for (const auto& d : *deals) {
    closes += d.entry == mt5::DEAL_ENTRY_OUT ? 1 : 0;
  }
  EXPECT_EQ(closes, 1);
  use_backend(nullptr);
}

// An emergency stop with ten positions while the chat never answers: no notice holds the closes
// and no close row of the running floor expires, so every position is closed within seconds.
TEST_F(Worker, AnEmergencyStopClosesEveryPositionWhileTheChatIsSilent) {
  BotApi silent(true);
  const int port = testing::closed_port();
  write_floor_only_config(port, silent.yaml());
  const auto tickets = open_before_start(10);
  ASSERT_EQ(tickets.size(), 10u);
  start();
  const std::int64_t id = post_until_taken(port, "/api/panic", Value::object());
  ASSERT_NE(id, 0);
  const std::string db = (dir / "data/journal.db").string();
  auto closes_done = [&] {
    try {
      return py::to_int(
          ReadOnlyJournal(db)
              ._one("SELECT COUNT(*) FROM commands WHERE kind='close' AND status='done'")
              ->at(0));
    } catch (const std::exception&) {
      return std::int64_t{0};
    }
  };
  const auto since = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return closes_done() == 10; }, 60s)) << closes_done();
  const auto took = std::chrono::steady_clock::now() - since;
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  ReadOnlyJournal j(db);
  EXPECT_EQ(j._one("SELECT COUNT(*) FROM commands WHERE status='error'")->at(0), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
  auto api = terminal();
  use_backend(api);
  MT5Client c(7000);
  c.connect();
  for (const auto t : tickets) EXPECT_FALSE(c.position_by_ticket(t)) << t;
  use_backend(nullptr);
}

// While the floor's start-up checks keep refusing (here a live account), a pause is taken and kept
// for the floor; a close is refused, since nothing would carry it out.
TEST_F(Worker, APauseIsTakenWhileTheFloorDoesNotTradeYet) {
  std::string config = kTradingConfig;
  const std::string sim = "history_days: 3}";
  config.replace(config.find(sim), sim.size(), "history_days: 3, live: true}");
  const int port = testing::closed_port();
  dir.write("config.yaml", config + "dashboard: {port: " + std::to_string(port) +
                               ", phone_link: false}\n" + bot.yaml());
  start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(eventually(
      [&] { return dir.read("logs/bot.log").find("STOP: ovo je PRAVI") != std::string::npos; },
      60s));
  const HttpResponse pause = http_post_json(base + "/api/pause", Value{{"paused", true}});
  EXPECT_EQ(pause.status, 200) << pause.body;
  const HttpResponse close = http_post_json(base + "/api/close", Value{{"ticket", 5}});
  EXPECT_EQ(close.status, 503);
  ReadOnlyJournal j((dir / "data/journal.db").string());
  EXPECT_EQ(
      j._one("SELECT COUNT(*) FROM commands WHERE kind='settings' AND status='pending'")->at(0), 1);
}

// Another program holding the journal locked past the busy time-out while the worker starts: the
// worker ends with code 1, and its log names the journal and the lock.
TEST_F(Worker, ALockedJournalAtStartIsNamedInTheLog) {
  dir.write("config.yaml",
            "journal_path: data/journal.db\nmt5: {enabled: false}\n"
            "dashboard: {port: " +
                std::to_string(testing::closed_port()) + ", phone_link: false}\n" + bot.yaml());
  fs::create_directories(dir / "data");
  SQLite::Database holder((dir / "data/journal.db").string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  holder.exec("CREATE TABLE held(x)");
  holder.exec("BEGIN EXCLUSIVE");
  start();
  const auto code = exit_within(180s);
  holder.exec("ROLLBACK");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  const std::string log = dir.read("logs/bot.log");
  EXPECT_NE(log.find("ERROR   bot    Dnevnik data/journal.db je zaključan: drugi program ga drži"),
            std::string::npos)
      << log;
}

// Through a slow chat: a command about a position sent long ago is not carried out and the chat
// hears its age; every row the chat queued is answered there when it ends, refused or done.
TEST_F(Worker, TheChatHearsEveryOutcomeAndAnOldCommandIsNotCarriedOut) {
  BotApi slow(false, std::chrono::milliseconds(1500));
  const int port = testing::closed_port();
  write_floor_only_config(port, slow.yaml());
  const std::int64_t ticket = open_before_start(1).at(0);
  start();
  auto heard = [&](const std::string& start, const std::string& end = "") {
    for (const auto& t : slow.texts()) {
      if (t.rfind(start, 0) == 0 && t.size() >= end.size() &&
          t.compare(t.size() - end.size(), end.size(), end) == 0) {
        return t;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(eventually([&] { return !heard("brontix pokrenut").empty(); }, 120s));
  const std::string t = std::to_string(ticket);
  auto now = [] { return static_cast<std::int64_t>(SystemClock::instance().wall()); };

  slow.deliver("/pola " + t, now() - 150);
  EXPECT_TRUE(eventually(
      [&] { return !heard("poslato pre 1", " s – nije izvršeno, pošalji ponovo").empty(); }, 60s));
  slow.deliver("/zakljucaj " + t + " 500", now());
  slow.deliver("/pola " + t, now());
  EXPECT_TRUE(eventually([&] { return !heard("Urađeno: #").empty(); }, 60s));
  EXPECT_TRUE(eventually([&] { return !heard("Odbijeno: #").empty(); }, 60s));
  const std::string db = (dir / "data/journal.db").string();
  ReadOnlyJournal j(db);
  const auto lock = j._one("SELECT * FROM commands WHERE kind='lock'");
  const auto half = j._one("SELECT * FROM commands WHERE kind='close'");
  ASSERT_TRUE(lock && half);
  EXPECT_EQ(j._one("SELECT COUNT(*) FROM commands")->at(0), 2);  // the old one queued nothing
  EXPECT_EQ(heard("Odbijeno: #" + py::str((*lock)["id"]) + " – "),
            "Odbijeno: #" + py::str((*lock)["id"]) + " – " + py::str((*lock)["result"]));
  EXPECT_EQ(heard("Urađeno: #" + py::str((*half)["id"]) + " – "),
            "Urađeno: #" + py::str((*half)["id"]) + " – " + py::str((*half)["result"]));
  EXPECT_EQ((*half)["origin"], "telegram");

  // The AI team was off at the start: switched on, it is saved, and the chat hears that the team
  // does not run until the next start.
  slow.deliver("/ai on", now());
  EXPECT_TRUE(eventually(
      [&] {
        return !heard(
                    "✅ AI tim uključen = uključeno\n⚠️ Podešavanje je sačuvano, ali AI "
                    "tim "
                    "ne "
                    "radi: bio je isključen pri pokretanju bota – proradiće posle ponovnog "
                    "pokretanja.")
                    .empty();
      },
      60s));
}

}  // namespace
}  // namespace brontix
