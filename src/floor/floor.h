#pragma once
// The trading floor: the worker's orchestrator. It refuses to trade until the terminal and the
// account pass its start-up checks, then runs the snapshot and guardian loop, the command queue,
// the Telegram bot and one rule desk per enabled desk on threads of their own, and supervises on
// the calling thread (reconnect, news digest, daily summary, hourly spread check, reports).
//
// Thread safety: `status_text`, `close_all` and `panic` may be called from any thread (the
// Telegram bot calls them from its own). `_run_command` and the position commands run on the
// "commands" thread only; `broker_check`, `news` and `daily_summary` on the main thread only.
// The latest snapshot is published whole through a shared-pointer slot. The live
// configuration is read once per operation and written only through LiveConfig::update.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "broker/mt5_client.h"
#include "broker/snapshot.h"
#include "core/clock.h"
#include "core/event.h"
#include "core/live_config.h"
#include "core/log.h"
#include "core/shared_slot.h"
#include "core/value.h"
#include "journal/row.h"
#include "telegram/floor_control.h"

namespace brontix {

class Journal;
class Settings;
class Guardian;
class RuleDesk;
namespace ai {
class Desk;
}

// The product name that opens the start-up notices.
inline constexpr const char* BRAND = "brontix";

// The agents introduced at the first start, with their introduction texts, in seeding order.
extern const std::vector<std::pair<std::string, std::string>> INTRO;

// Every agent name of the worker: the AI roles, "risk", "exec", "mentor", "system" and the desk
// slots. And the three agent states.
extern const std::vector<std::string> AGENT_NAMES;
extern const std::vector<std::string> AGENT_STATES;

// A start-up refusal: the terminal cannot be reached, or a check refused ("STOP: " texts). The
// floor retries the checks every 30 s on either.
struct StartupRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A refusal of the start-up checks themselves; its text begins "STOP: ".
struct StopError : StartupRefused {
  using StartupRefused::StartupRefused;
};

class Floor;

// What the floor reaches of the layers built on top of it or beside it. Every member may be
// empty; the floor then runs without that part and says so once in the log.
struct FloorHooks {
  // The Telegram bot's thread body (builds the bot with the floor and runs its polling loop);
  // run on the thread "telegram" when the floor holds a settings object. It must return once
  // the floor is stopped (`Floor::stopped`).
  std::function<void(Floor&)> telegram;
  // The report scheduler's pass at the floor clock's UTC time: runs whichever report is due.
  std::function<void(Journal&, LiveConfig&, MT5Client&, UtcTime)> maybe_run;
  // Draws the chart of one journal trade into the reports folder; the picture's file name, or
  // none when there is nothing to draw.
  std::function<std::optional<std::string>(Journal&, MT5Client&, std::int64_t ticket,
                                           const Value& desk_cfg)>
      trade_chart;
};

struct FloorOptions {
  const Clock* clock = nullptr;  // the floor's clock for itself, the desks and the guardian
  Settings* settings = nullptr;  // the run-time settings, or none
  // Sends one Telegram notice; notify::send when empty.
  std::function<void(const std::string&)> notify;
  FloorHooks hooks;
  // The main thread's pauses (start-up retry, loop pauses); answers true when the floor was
  // stopped meanwhile. Default: a wait on the floor's stop event.
  std::function<bool(std::chrono::milliseconds)> wait;
  // Builds the broker client of a desk from its magic number (default: an MT5Client on the
  // floor's clock).
  std::function<std::unique_ptr<MT5Client>(std::int64_t magic)> desk_client;
  // Builds a desk (default: RuleDesk with the floor's clock, analyst desk and notice sender).
  std::function<std::unique_ptr<RuleDesk>(LiveConfig&, const std::string& key, MT5Client&,
                                          Journal&)>
      make_desk;
};

class Floor : public FloorControl {
 public:
  // Keeps references to everything given (all must outlive the floor). Reads `risk`, the
  // enabled desks and the magic numbers once; throws KeyError naming `risk` or `magic` when
  // missing, and the integer conversion's error for a magic number that is not a whole number.
  // Connects nothing and starts nothing.
  Floor(LiveConfig& cfg, MT5Client& mt, ai::Desk* ai, Journal& journal, FloorOptions options = {});
  ~Floor();
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Start-up checks until they pass (each distinct refusal announced once, retried every 30 s),
  // the threads in their order, then the supervision loop. Returns only once the floor is
  // stopped; errors other than a refusal escape.
  void run_forever();
  // Sets the stop event: every loop ends after its running pass; desks stop. Any thread.
  void stop();
  bool stopped() const { return stop_.is_set(); }
  // True once the start-up checks passed and the "commands" thread is started (or about to be):
  // from then on queued commands are carried out. Any thread.
  bool takes_commands() const { return takes_commands_.load(); }
  // From now on this floor carries out the queue: rows queued from here on are its own and never
  // expire. Then one pass over the queue on the calling thread, so that a pause or settings change
  // given while the floor did not trade yet is applied before anything trades. Called by
  // start_threads before it starts any thread.
  void begin_taking_commands();

  // ---- start-up ----
  // Connection, live account, algorithmic trading, known symbols; then agent seeding and the
  // start announcement. Throws StartupRefused (or StopError with its "STOP: " text).
  void startup_checks();
  // One attempt of the retry loop: true when the checks passed; a refusal is announced when
  // its text differs from the previous refusal's. Other errors escape.
  bool startup_attempt();
  // Starts "snapshot", "commands", runs the first spread check, "telegram" and the desks.
  void start_threads();

  // ---- loops and their passes ----
  void snapshot_loop();
  // One pass of the snapshot loop; `last_sample` is the wall time of the last equity sample.
  void snapshot_pass(double& last_sample);
  void command_loop();
  // One pass of the command queue. Each row is marked taken in the journal before anything acts
  // on it; a row found taken that this process did not take was cut off by an earlier run and is
  // settled, never run again; a row that waited longer than COMMAND_MAX_WAIT for a floor that was
  // not running (queued before this floor took commands) is finished as expired. Settings rows
  // and the rows of the running floor never expire.
  void command_pass();
  // One pass of the supervision loop; `check_mark` is the wall time of the last spread check.
  // Errors escape (the loop logs them).
  void main_pass(double& check_mark);

  // ---- operations ----
  void broker_check();
  std::string status_text() override;
  int close_all(const std::string& source = "panel", const CommandOrigin& origin = {}) override;
  int panic(const std::string& source = "panel", const CommandOrigin& origin = {}) override;
  void _run_command(const Row& c, const MagicSet& magics);
  Value news(bool force = false);
  void daily_summary();

  // ---- state ----
  // The latest non-empty snapshot (an empty one before the first).
  std::shared_ptr<const TerminalSnapshot> last_snap() const { return last_snap_.load(); }
  const MagicSet& magics() const { return magics_; }
  // The enabled desks' keys, in configuration order.
  const std::vector<std::string>& desk_keys() const { return desk_keys_; }
  // The enabled desks' configuration entries now, in configuration order (desk key -> entry).
  Value desk_cfg() const;
  Guardian& guardian() { return *guardian_; }
  const std::map<std::string, std::unique_ptr<RuleDesk>>& desks() const { return desks_; }
  UtcTime now() const { return clock_.utc_now(); }

 private:
  void position_command(const Row& c, const MagicSet& magics, const std::string& kind);
  void close_command(const Row& c, const TerminalPosition& pos);
  // The event of a close the user asked for and the broker carried out ("<base>: ručno <what>."),
  // and for a partial close its "✋" notice.
  void book_user_close(const std::string& base, const std::string& what, bool full);
  void settings_command(const Row& c);
  void alert_command(const Row& c);
  void chart_command(const Row& c);
  // Finishes a row that an earlier run took and did not finish: from the broker where its note
  // tells what was done, else with the answer that the worker stopped while carrying it out.
  // Errors of the journal's finishing escape.
  void settle_interrupted(const Row& c, const MagicSet& magics);
  // Finishes a command row; the first answer given for a row is the one kept, and it is
  // written again by a later pass when writing it failed.
  void finish(std::int64_t id, const std::string& status, const std::string& answer);
  void send(const std::string& text);
  bool wait(std::chrono::milliseconds d);
  std::string base_name(const std::string& broker_symbol) const;
  void lessons_review(const std::string& day);
  void start_desks();
  void start_thread(const std::string& name, std::function<void()> body);

  LiveConfig& cfg_;
  MT5Client& mt_;
  ai::Desk* ai_;
  Journal& j_;
  const Clock& clock_;
  Settings* settings_;
  FloorOptions opt_;

  Event stop_;
  std::atomic<bool> takes_commands_{false};
  // The journal time from which this floor took commands; empty before. Commands thread only
  // (set before it starts).
  std::string commands_since_;
  std::vector<std::string> desk_keys_;
  MagicSet magics_;
  std::unique_ptr<Guardian> guardian_;
  SharedSlot<const TerminalSnapshot> last_snap_;
  RepeatLog snapshot_log_{"bot"};  // a failing journal write of the snapshot loop, once per run

  std::vector<std::unique_ptr<MT5Client>> desk_clients_;
  mutable std::mutex desks_mu_;  // guards desks_ and threads_ while they grow
  std::map<std::string, std::unique_ptr<RuleDesk>> desks_;
  std::vector<std::thread> threads_;

  std::string last_refusal_;  // the previous start-up refusal's text
  bool reports_missing_logged_ = false;

  // Command rows taken by this process that are not marked finished yet: id -> the answer
  // (status, text) once one was given. Used by the "commands" thread only.
  std::map<std::int64_t, std::optional<std::pair<std::string, std::string>>> carried_;
};

// Decimals of a volume step: 0 for a step of 1 or more, else -floor(log10(step)).
int volume_step_decimals(double step);

}  // namespace brontix
