// The command endpoints: status, body and the queued row for each path and field rule.
#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include "config/testing_log.h"
#include "dashboard/test_support.h"

namespace brontix {
namespace {

using testing::Answer;

// Each test posts to the fixture's running server and then reads the same database through
// `journal`, so the HTTP answer and the stored row are checked apart from each other.
class Commands : public testing::DashboardFixture {
 protected:
  // The newest command row, or null.
  Value last_row() {
    // The `result` column has two uses: it holds the payload while a row is pending and the
    // outcome once the row is finished. An empty table gives no row, which becomes null here.
    auto r = journal->_one(
        "SELECT kind, ticket, fraction, status, result FROM commands ORDER BY "
        "id DESC LIMIT 1");
    return r ? r->to_value() : Value(nullptr);
  }
  // The Host line of a raw request to this server.
  std::string host() { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  // Counts rows of every status, so 0 proves that a refused request left nothing behind.
  std::int64_t rows() {
    return journal->_one("SELECT COUNT(*) FROM commands")->at(0).get<std::int64_t>();
  }
  // The answered id is compared with the highest one in the table, so this must run right after
  // its own post. A row queued in between would make the check fail.
  void expect_ok(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(*a.header("Content-Type"), "application/json");
    auto id = journal->_one("SELECT MAX(id) FROM commands")->at(0);
    EXPECT_EQ(a.body, "{\"ok\": true, \"id\": " + py::str(id) + "}");
  }
  // The handler gives one and the same answer for a bad length, a body that does not parse and a
  // refused field, so a single check serves them all.
  void expect_bad(const Answer& a) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "{\"error\": \"neispravan zahtev\"}");
    EXPECT_EQ(*a.header("Content-Type"), "application/json");
  }
};

struct RowCase {
  const char* name;
  const char* path;
  // With nullopt the handler reads an empty text and takes it as an empty object, which differs
  // from a body it has to parse.
  std::optional<std::string> body;
  const char* kind;
  std::int64_t ticket;
  double fraction;
  Value payload;  // null: none
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `RowCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class CommandRows : public Commands, public ::testing::WithParamInterface<RowCase> {};

TEST_P(CommandRows, QueueExactlyTheRow) {
  const RowCase& c = GetParam();
  expect_ok(post(c.path, c.body));
  Value row = last_row();
  EXPECT_EQ(row["kind"], c.kind);
  EXPECT_EQ(row["ticket"], c.ticket);
  // Exact comparison of doubles is sound here because the fractions used, 1.0 and 0.25, have exact
  // binary forms.
  EXPECT_EQ(row["fraction"].get<double>(), c.fraction);
  EXPECT_EQ(row["status"], "pending");
  if (c.payload.is_null()) {
    EXPECT_TRUE(row["result"].is_null());
  } else {
    // Both sides are parsed values, so spacing in the stored text does not matter.
    EXPECT_EQ(py::loads(row["result"].get<std::string>()), c.payload);
  }
}

Value J(const char* text) { return py::loads(text); }

// Each case pins one conversion rule. The ticket 123456.9 is truncated to 123456, true becomes 1
// and " 42 " becomes 42. The text "false" is not empty, so it counts as true, while the empty list
// counts as false and is replaced by an empty mapping. "protect-and-more" is cut to its first 12
// characters, "protect-and-". A settings profile of 3 and an alert usd of [1] are passed on
// without a type check.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandRows,
    ::testing::Values(
        RowCase{"CloseTicketAsText", "/api/close", R"({"ticket": "123"})", "close", 123, 1.0,
                nullptr},
        RowCase{"CloseTicketTruncated", "/api/close", R"({"ticket": 123456.9, "fraction": 0.25})",
                "close", 123456, 0.25, nullptr},
        RowCase{"CloseAllWithoutBody", "/api/closeall", std::nullopt, "closeall", 0, 1.0, nullptr},
        RowCase{"PanicEmptyMapping", "/api/panic", "{}", "panic", 0, 1.0, nullptr},
        RowCase{"PauseTextFalseIsTrue", "/api/pause", R"({"paused": "false"})", "settings", 0, 1.0,
                J(R"({"fields": {"paused": true}})")},
        RowCase{"PauseEmpty", "/api/pause", "{}", "settings", 0, 1.0,
                J(R"({"fields": {"paused": false}})")},
        RowCase{"SettingsEmptyListIsEmptyMapping", "/api/settings", R"({"fields": []})", "settings",
                0, 1.0, J(R"({"fields": {}, "desks": {}, "profile": null})")},
        RowCase{
            "SettingsPassedOn", "/api/settings",
            R"({"fields": {"risk_pct": "x"}, "desks": {"trend": {"enabled": false}}, "profile": 3})",
            "settings", 0, 1.0,
            J(R"({"fields": {"risk_pct": "x"}, "desks": {"trend": {"enabled": false}}, "profile": 3})")},
        RowCase{"ProfileCaseFolded", "/api/profile", R"({"name": "MiRNO"})", "settings", 0, 1.0,
                J(R"({"fields": {"onboarded": true}, "desks": {}, "profile": "mirno"})")},
        RowCase{"ExitDefaults", "/api/exit", R"({"ticket": 7, "target": 50})", "exit", 7, 1.0,
                J(R"({"target": 50.0, "on": 0.0, "min": 0.0, "step": 0.0})")},
        RowCase{"Protect", "/api/protect", R"({"ticket": true})", "protect", 1, 1.0, nullptr},
        RowCase{"Lock", "/api/lock", R"({"ticket": 9, "usd": "12.5"})", "lock", 9, 1.0,
                J(R"({"usd": 12.5})")},
        RowCase{"AlertCutAndDefaults", "/api/alert", R"({"id": 4, "action": "protect-and-more"})",
                "alert", 0, 1.0,
                J(R"({"id": 4, "action": "protect-and-", "ticket": 0, "usd": null})")},
        RowCase{"AlertWithUsd", "/api/alert",
                R"({"id": "5", "action": "lock", "ticket": 11, "usd": [1]})", "alert", 11, 1.0,
                J(R"({"id": 5, "action": "lock", "ticket": 11, "usd": [1]})")},
        RowCase{"Chart", "/api/chart", R"({"ticket": " 42 "})", "chart", 42, 1.0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* path;
  std::string body;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadBodies : public Commands, public ::testing::WithParamInterface<BadCase> {};

// The handler checks all fields before it opens the journal, so a refusal has no row to take back.
// The count of 0 guards that order.
TEST_P(BadBodies, AreRefusedAndWriteNothing) {
  expect_bad(post(GetParam().path, GetParam().body));
  EXPECT_EQ(rows(), 0);
}

// The near misses matter most. A null fraction is refused although a missing one means 1.0,
// because the default applies only to an absent field. The list [1] counts as true, so it is not
// replaced by a mapping as [] would be, and then fails the object check. 18446744073709551615 is
// 2^64-1, above the signed range, and 1e300 is finite but also too large. " mirno" fails because
// the name is lowercased but not trimmed. A lock without usd gets 0, which is not above 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBodies,
    ::testing::Values(
        BadCase{"List", "/api/panic", "[]"}, BadCase{"Null", "/api/panic", "null"},
        BadCase{"Number", "/api/panic", "5"}, BadCase{"NotJson", "/api/panic", "{"},
        BadCase{"CloseNoTicket", "/api/close", "{}"},
        BadCase{"CloseFractionZero", "/api/close", R"({"ticket": 1, "fraction": 0})"},
        BadCase{"CloseFractionAbove", "/api/close", R"({"ticket": 1, "fraction": 1.5})"},
        BadCase{"CloseFractionNull", "/api/close", R"({"ticket": 1, "fraction": null})"},
        BadCase{"CloseTicketNull", "/api/close", R"({"ticket": null})"},
        BadCase{"CloseTicketList", "/api/close", R"({"ticket": [1]})"},
        BadCase{"CloseTicketTooBig", "/api/close", R"({"ticket": 18446744073709551615})"},
        BadCase{"CloseTicketHuge", "/api/close", R"({"ticket": 1e300})"},
        BadCase{"CloseFractionInfinite", "/api/close", R"({"ticket": 1, "fraction": "inf"})"},
        BadCase{"CloseFractionNan", "/api/close", R"({"ticket": 1, "fraction": "nan"})"},
        BadCase{"SettingsFieldsList", "/api/settings", R"({"fields": [1]})"},
        BadCase{"SettingsDesksText", "/api/settings", R"({"desks": "x"})"},
        BadCase{"ProfileLeadingBlank", "/api/profile", R"({"name": " mirno"})"},
        BadCase{"ProfileUnknown", "/api/profile", R"({"name": "divlje"})"},
        BadCase{"ExitNegative", "/api/exit", R"({"ticket": 7, "step": -1})"},
        BadCase{"ExitInfinite", "/api/exit", R"({"ticket": 7, "on": "Infinity"})"},
        BadCase{"LockNoUsd", "/api/lock", R"({"ticket": 7})"},
        BadCase{"LockZero", "/api/lock", R"({"ticket": 7, "usd": 0})"},
        BadCase{"AlertNoId", "/api/alert", R"({"action": "take"})"},
        BadCase{"ChartNoTicket", "/api/chart", R"({"ticket": "x"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The missing fraction is 1.0 and is worded "celu". For 0.57 the product 0.57 * 100.0 is
// 56.99999999999999 in binary floating point, and truncation makes it 56, so the event says 56%
// while the request asked for 0.57.
TEST_F(Commands, CloseWritesItsEventWithTheShare) {
  expect_ok(post("/api/close", R"({"ticket": "77"})"));
  expect_ok(post("/api/close", R"({"ticket": 78, "fraction": 0.57})"));
  auto ev = journal->_all("SELECT agent, symbol, kind, text FROM events ORDER BY id");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].to_value(), py::loads(R"({"agent": "system", "symbol": "", "kind": "cmd",
      "text": "Zahtev sa table: zatvori celu poziciju #77."})"));
  EXPECT_EQ(ev[1]["text"], "Zahtev sa table: zatvori 56% poziciju #78.");
}

TEST_F(Commands, LengthRulesAndTheReadAfterChecksOrder) {
  // 20000 bytes are accepted, 20001 and -1 refused without reading the body.
  std::string big = "{\"x\": \"" + std::string(20000 - 9, 'a') + "\"}";
  // The quoted key and opening quote take 7 bytes and the closing quote and brace 2, hence the 9
  // taken off the filler.
  ASSERT_EQ(big.size(), 20000u);
  expect_ok(post("/api/panic", big));
  // A raw request can declare a length and send no body. An answer of 400 therefore shows that the
  // length was judged before any attempt to read.
  expect_bad(testing::raw_request(
      port(), "POST /api/panic HTTP/1.0\r\n" + host() + "Content-Length: 20001\r\n\r\n"));
  expect_bad(testing::raw_request(
      port(), "POST /api/panic HTTP/1.0\r\n" + host() + "Content-Length: -1\r\n\r\n"));
  expect_bad(testing::raw_request(
      port(), "POST /api/panic HTTP/1.0\r\n" + host() + "Content-Length: 1x\r\n\r\n"));
  // Unknown path: 404 locally, 401 through the tunnel (access first), body not read.
  Answer local = testing::raw_request(
      port(), "POST /api/nope HTTP/1.0\r\n" + host() + "Content-Length: 50\r\n\r\n");
  // Fifty bytes were announced and none sent, so a 404 is possible only if the path is checked
  // before the body is read.
  EXPECT_EQ(local.status, 404);
  EXPECT_EQ(local.body, "");
  EXPECT_EQ(*local.header("Content-Type"), "text/plain");
  // The forwarding header makes the request count as remote, and it carries no key. It gets 401
  // and not 404, so a remote caller without access cannot learn which paths exist.
  Answer remote = post("/api/nope", "{}", {"X-Forwarded-For: 1.2.3.4"});
  EXPECT_EQ(remote.status, 401);
  EXPECT_EQ(remote.body, "Pristup odbijen.");
  EXPECT_EQ(*remote.header("Content-Type"), "text/plain; charset=utf-8");
  // Trailing slash is another path.
  EXPECT_EQ(post("/api/panic/", "{}").status, 404);
  // Tunnelled with the key in the query: queued.
  expect_ok(post(std::string("/api/panic?key=") + kKey, "{}", {"Cf-Ray: 1"}));
}

// The page follows the rows it sent by id, however many rows came after them.
TEST_F(Commands, AnswersAreReadByTheRowsId) {
  expect_ok(post("/api/lock", R"({"ticket": 9, "usd": 40})"));
  // Posts run one after another, so the close that follows gets the id `lock` + 1, which the test
  // relies on below.
  const auto lock = journal->_one("SELECT MAX(id) FROM commands")->at(0).get<std::int64_t>();
  expect_ok(post("/api/close", R"({"ticket": 9})"));
  for (int i = 0; i < 12; ++i) expect_ok(post("/api/protect", R"({"ticket": 10})"));
  journal->finish_command(lock + 1, "error", "pozicija nije nađena");
  // The ids are asked for in descending order together with one that does not exist. The answer
  // comes in ascending order and leaves the unknown id out.
  const Answer a =
      get("/api/commands?ids=" + std::to_string(lock + 1) + "," + std::to_string(lock) + ",99999");
  ASSERT_EQ(a.status, 200) << a.body;
  const Value rows = py::loads(a.body)["commands"];
  ASSERT_EQ(rows.size(), 2u);
  // A pending row's payload is not an answer; a finished row carries its own.
  EXPECT_EQ(rows[0]["id"], lock);
  EXPECT_EQ(rows[0]["status"], "pending");
  // The stored column still holds the lock's payload with its usd amount, but the page must not
  // take that for an outcome, so an empty text is sent.
  EXPECT_EQ(rows[0]["result"], "");
  EXPECT_EQ(rows[1]["status"], "error");
  EXPECT_EQ(rows[1]["result"], "pozicija nije nađena");
  EXPECT_EQ(py::loads(get("/api/commands").body)["commands"], Value::array());
  std::string many = "1";
  // Builds a list of 51 ids, each well formed, so the refusal comes from their number alone.
  for (int i = 2; i <= 51; ++i) many += "," + std::to_string(i);
  for (const std::string& bad : {std::string("1,,2"), std::string("-1"), std::string("1;2"),
                                 std::string("1234567890123456"), many}) {
    EXPECT_EQ(get("/api/commands?ids=" + bad).status, 400) << bad;
  }
  EXPECT_EQ(get("/api/commands?ids=1", {"Cf-Ray: 1"}).status, 401);
}

TEST_F(Commands, ForeignOriginsAreRefused) {
  DashboardHooks hooks;
  hooks.tunnel_host = [] { return std::optional<std::string>("abc-1.trycloudflare.com"); };
  // The server is started with the hooks before `port()` is read, because the allowed local
  // origins contain the port.
  start(hooks);
  const std::string local = "Origin: http://127.0.0.1:" + std::to_string(port());
  expect_ok(post("/api/pause", "{}", {local}));
  expect_ok(post("/api/pause", "{}", {"Origin: http://localhost:" + std::to_string(port())}));
  for (const char* origin :
       {"Origin: https://evil.example", "Origin: null", "Origin: http://127.0.0.1:1"}) {
    Answer a = post("/api/pause", "{}", {origin});
    EXPECT_EQ(a.status, 403) << origin;
  }
  // Through the tunnel the page's own https address is its origin.
  expect_ok(post(
      "/api/pause", "{}",
      {"Host: abc-1.trycloudflare.com", "Cf-Ray: 1", std::string("Cookie: brontix_key=") + kKey,
       "Origin: https://abc-1.trycloudflare.com"}));
  // Two local posts and one tunnelled post were accepted; the three foreign ones left no row.
  EXPECT_EQ(rows(), 3);
}

// A kind of SQLite file (database, log, journal): its system methods and a copy whose write is
// FullDisk's.
struct WrappedMethods {
  // Null marks a free slot. Otherwise it is the key by which a newly opened file finds its slot.
  const sqlite3_io_methods* system = nullptr;
  sqlite3_io_methods ours{};
};

// A full disk for SQLite: while one lives it is the default file layer, passing every call to
// the system's, and while `full` is set every write answers SQLITE_FULL as the system's layer
// does when the disk has no space left. Its state is static: a connection opened through it may
// outlive it.
class FullDisk {
 public:
  // The system's layer is looked up once and kept, so a later instance cannot wrap the wrapper.
  // Copying the whole struct keeps the file object size and the layer's private data, which the
  // system's functions depend on. The name has to differ because SQLite identifies layers by name,
  // and the last argument 1 makes this one the default for connections opened from now on.
  FullDisk() {
    static sqlite3_vfs* const real = sqlite3_vfs_find(nullptr);
    real_ = real;
    vfs_ = *real_;
    vfs_.zName = "full-disk";
    vfs_.xOpen = &FullDisk::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Writes are let through again first, for connections that are still open. The system's layer
  // then becomes the default once more, but `vfs_` stays registered, since such connections go on
  // using it.
  ~FullDisk() {
    full = false;
    sqlite3_vfs_register(real_, 1);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Atomic because the test changes it while another thread may be writing.
  static inline std::atomic<bool> full{false};

 private:
  // If all slots were taken by other kinds, a new kind would keep the system's methods and its
  // writes would not fail.
  static constexpr int kKinds = 8;

  // The system's layer opens the file and sets its method table, which is then swapped for the
  // copy. The first file of a kind fills a free slot and matches it at once in the next test; a
  // later file of that kind finds the slot by its `system` pointer. The mutex keeps two threads
  // from filling the same slot.
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    const int rc = real_->xOpen(real_, name, file, flags, out_flags);
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    std::lock_guard lock(mu_);
    for (WrappedMethods& w : kinds_) {
      if (w.system == nullptr) {
        w.system = file->pMethods;
        w.ours = *file->pMethods;
        w.ours.xWrite = &FullDisk::write;
      }
      if (w.system == file->pMethods) {
        file->pMethods = &w.ours;
        break;
      }
    }
    return rc;
  }
  // The slot is found by the address of its copied table, and the file goes on unchanged because
  // its memory was laid out by the system's layer. No lock is needed: a slot is complete before
  // any file points at it and is not changed afterwards.
  static int write(sqlite3_file* file, const void* data, int n, sqlite3_int64 offset) {
    if (full) return SQLITE_FULL;
    for (const WrappedMethods& w : kinds_) {
      if (&w.ours == file->pMethods) return w.system->xWrite(file, data, n, offset);
    }
    // Not reached for files set up by `open`, whose table is one of the slots.
    return SQLITE_IOERR_WRITE;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline std::mutex mu_;
  static inline WrappedMethods kinds_[kKinds];  // filled once each, never changed afterwards
};

TEST_F(Commands, AFullDiskIsNamedInTheAnswerAndARunOfRefusalsIsOneWarning) {
  start();
  // The handler opens a journal for each request, so every post from here on goes through this
  // layer.
  FullDisk disk;
  testing::LogCapture log;
  auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) {
      if (l.rfind("tabla|warning|", 0) == 0) out.push_back(l);
    }
    return out;
  };
  FullDisk::full = true;
  for (int i = 0; i < 3; ++i) {
    Answer a = post("/api/panic", "{}");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "{\"error\": \"dnevnik se ne može upisati: disk je pun\"}");
  }
  const std::string refused = "tabla|warning|komanda nije upisana: database or disk is full";
  EXPECT_THAT(warnings(), ::testing::ElementsAre(refused));
  FullDisk::full = false;
  expect_ok(post("/api/panic", "{}"));
  expect_ok(post("/api/panic", "{}"));
  // The first success ends the run and logs how many refusals went unlogged: three failures less
  // the one already written gives 2. The second success has no run to end and adds no line.
  EXPECT_THAT(warnings(), ::testing::ElementsAre(refused, refused + " (ponovljeno još 2×)"));
  EXPECT_EQ(rows(), 2);
}

// With no trading floor to carry them out (the dashboard-only mode), commands are refused, not
// left queued; once a floor takes commands the same request is queued. A bad request is still
// told as such.
TEST_F(Commands, WithoutAFloorEveryCommandIsRefusedAndNothingQueued) {
  // The hook captures this by reference and is called while a request is served, so it is atomic
  // and declared before the server starts with the hook.
  std::atomic<bool> floor_runs{false};
  DashboardHooks hooks;
  hooks.takes_commands = [&](const std::string&) { return floor_runs.load(); };
  start(hooks);
  // Profile, lock and alert are left out because a body with only a ticket is invalid for them,
  // and they would answer 400 before the hook is asked.
  for (const char* path : {"/api/close", "/api/closeall", "/api/panic", "/api/pause",
                           "/api/settings", "/api/exit", "/api/protect", "/api/chart"}) {
    Answer a = post(path, R"({"ticket": 5})");
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(a.body, "{\"error\": \"trgovanje nije pokrenuto – komanda nije primljena\"}") << path;
    EXPECT_EQ(*a.header("Content-Type"), "application/json");
  }
  // The lock has no usd, so it fails the field checks, which come before the hook.
  expect_bad(post("/api/lock", R"({"ticket": 5})"));
  EXPECT_EQ(rows(), 0);
  // A close writes an event together with its row, so the events table has to be empty too.
  EXPECT_TRUE(journal->_all("SELECT * FROM events").empty());
  floor_runs = true;
  expect_ok(post("/api/closeall", "{}"));
  EXPECT_EQ(rows(), 1);
}

// The hook is asked with the queue's kind of each endpoint: a floor that does not trade yet takes
// pause, settings and profile changes and refuses the rest.
TEST_F(Commands, TheFloorIsAskedWithTheKindOfTheCommand) {
  DashboardHooks hooks;
  // Pause, settings and profile all queue the kind "settings", so this one comparison admits the
  // three of them.
  hooks.takes_commands = [](const std::string& kind) { return kind == "settings"; };
  start(hooks);
  for (const char* path : {"/api/close", "/api/closeall", "/api/panic", "/api/protect"}) {
    EXPECT_EQ(post(path, R"({"ticket": 5})").status, 503) << path;
  }
  expect_ok(post("/api/pause", R"({"paused": true})"));
  expect_ok(post("/api/settings", R"({"fields": {"risk_per_trade_pct": 0.5}})"));
  expect_ok(post("/api/profile", R"({"name": "mirno"})"));
  EXPECT_EQ(journal->_all("SELECT * FROM commands WHERE kind='settings'").size(), 3u);
  EXPECT_EQ(rows(), 3);
}

TEST_F(Commands, JournalFailuresAnswer503AndTheCloseIsAllOrNothing) {
  testing::LogCapture log;
  // The aborted insert is a constraint error and not SQLITE_FULL, so the answer is the general one
  // and not the text about the disk.
  journal->_exec(
      "CREATE TRIGGER no_events BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'no'); END");
  Answer a = post("/api/close", R"({"ticket": 5})");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "{\"error\": \"bot nije dostupan\"}");
  EXPECT_EQ(rows(), 0);  // the command row went back with the event
  bool logged = false;
  for (const auto& l : log.lines())
    logged |= l.rfind("tabla|warning|komanda nije upisana: ", 0) == 0;
  EXPECT_TRUE(logged);
  // A database held by another writer beyond the busy time-out: 503 as well.
  journal->_exec("DROP TRIGGER no_events");
  // This aborts the insert into the queue itself, so a command that writes no event fails as well.
  journal->_exec(
      "CREATE TRIGGER no_cmd BEFORE INSERT ON commands BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(post("/api/panic", "{}").status, 503);
}

}  // namespace
}  // namespace brontix
