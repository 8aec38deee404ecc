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
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/sim/backend.h"
#include "core/http.h"
#include "core/json.h"
#include "core/py.h"
#include "dashboard/test_support.h"
#include "journal/journal.h"
#include "testing/fake_http.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace brontix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake Bot API recording the texts of sendMessage.
class BotApi {
 public:
  BotApi() {
    http_.on("POST", "/bottest-token-0123456789/sendMessage",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard l(m_);
               texts_.push_back(py::loads(req.body)["text"].get<std::string>());
               res.set_content(R"({"ok": true, "result": {}})", "application/json");
             });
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
  testing::FakeHttpServer http_;
  std::mutex m_;
  std::vector<std::string> texts_;
};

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
  // Starts the worker with the test's environment plus `extra` ("NAME=value" entries).
  void start(const std::vector<std::string>& extra = {}) {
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
    env_text.insert(env_text.end(), extra.begin(), extra.end());
    std::vector<char*> env;
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The worker's exit code once it ended within `limit`; none while it still runs.
  std::optional<int> exit_within(std::chrono::seconds limit) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return std::nullopt;
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Polls `done` every 100 ms for at most `limit`.
  template <typename Fn>
  bool eventually(Fn&& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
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

TEST_F(Worker, DashboardOnlyModeServesAndEndsWith130OnInterrupt) {
  const int port = testing::closed_port();
  dir.write("config.yaml",
            "journal_path: data/journal.db\nmt5: {enabled: false}\n"
            "dashboard: {port: " +
                std::to_string(port) + ", phone_link: false}\n" + bot.yaml());
  start();
  const std::string notice =
      "brontix pokrenut – MT5 isključen. Tabla: http://localhost:" + std::to_string(port);
  ASSERT_TRUE(eventually([&] { return !bot.texts().empty(); }, 60s));
  EXPECT_EQ(bot.texts()[0], notice);
  EXPECT_TRUE(fs::exists(dir / "data/dashboard_key.txt"));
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

}  // namespace
}  // namespace brontix
