#pragma once
// The Telegram command bot: long-polls the Bot API for the messages of the one configured private
// chat and turns each into one action and its answer (status, settings changes, position commands
// queued for the floor, close-all and the emergency stop).
//
// Thread safety: one thread (the floor's "telegram" thread) runs the loop and every command;
// stop() may be called from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/event.h"
#include "core/live_config.h"
#include "core/value.h"

namespace brontix {

class FloorControl;
class Journal;
class Settings;

class TelegramBot {
 public:
  // Waits up to the given time or until the bot is stopped; the default waits on the stop event.
  // Tests replace it so that they never sleep.
  using Wait = std::function<void(std::chrono::seconds)>;

  // The Serbian and the English help texts (22 lines each).
  static const std::string HELP;
  static const std::string HELP_EN;
  // One-value settings commands: command word -> settings field.
  static const std::map<std::string, std::string> SIMPLE;
  // English profile names -> profile keys.
  static const std::map<std::string, std::string> PROFILE_EN;
  // The journal key that keeps the polling offset across restarts, stored as
  // {"offset": next update_id, "at": Unix time at which the last update was received}.
  static constexpr const char* OFFSET_KEY = "telegram_offset";
  // An offset whose last update is older than this protects nothing (the Bot API keeps updates
  // for a day and may start its ids anew after a quiet week): polling goes on without it.
  static constexpr double STALE_AFTER_S = 24 * 3600.0;
  // The answer to a command whose receipt could not be stored: it is not carried out.
  static const std::string NOT_STORED;

  // Keeps the arguments (all must outlive the bot). No I/O: the stored offset is read by the first
  // pass of the loop.
  TelegramBot(LiveConfig& cfg, Settings& settings, Journal& journal, FloorControl& floor,
              const Clock& clock = SystemClock::instance());
  TelegramBot(const TelegramBot&) = delete;
  TelegramBot& operator=(const TelegramBot&) = delete;

  // Calls the Bot API method with `params` as the JSON body (35 s time-out). Answers the decoded
  // body on a status below 400, nullopt on an error status (logged once per run of equal
  // failures, token masked) or when no token is known (no request then). Throws HttpError on a
  // transport failure and ValueError when a success answer is not JSON.
  std::optional<Value> _api(const std::string& method, const Value& params);

  // Sends `text` to the configured chat through the notice sender (translated there).
  void reply(const std::string& text);

  // Carries out one command message and answers it; never throws. `sent` is the Unix time at which
  // the user sent it (the message's date), when known: a command about positions sent longer
  // than COMMAND_MAX_WAIT ago is not carried out, and the rows it queues carry that time.
  void handle(const std::string& text, std::optional<std::int64_t> sent = std::nullopt);

  // One pass of the polling loop: waits 10 s while unconfigured, otherwise polls once and
  // handles the accepted messages; after a failed poll waits 5 s. The offset is sent only while
  // the last update was received at most STALE_AFTER_S ago (a stored offset without its time
  // counts as stale). An element of the answer that is not an update is skipped with a
  // warning. Every received update is stored as confirmed before its command runs; when that
  // write fails, the command is answered with NOT_STORED instead. Never throws.
  void run_once();
  // Passes until stopped.
  void run_forever();
  // Ends run_forever at its next check or wait.
  void stop() { _stop.set(); }
  bool stopped() const { return _stop.is_set(); }

  // The `offset` of the next getUpdates call: the last received update_id + 1.
  std::int64_t offset() const { return offset_; }
  void set_wait(Wait wait) { wait_ = std::move(wait); }

 private:
  void poll(const std::string& chat);
  void accept(const Value& update, std::int64_t id, const std::string& chat);
  void load_offset();
  // Stores the offset with its time; false (logged as an error) when the journal refused.
  bool store_offset();
  void wait(std::chrono::seconds d);

  void dispatch(const std::string& cmd, const std::vector<std::string>& args);
  std::string settings_view() const;
  std::string discipline_text() const;

  LiveConfig& cfg;
  Settings& settings;
  Journal& j;
  FloorControl& floor;
  const Clock& clock_;
  Event _stop;
  std::int64_t offset_ = 0;
  double offset_at_ = 0.0;  // Unix time at which the update before offset_ was received
  bool offset_loaded_ = false;
  Wait wait_;
  std::string last_api_error_;        // the last Bot API error logged; empty after a success
  bool group_warned_ = false;         // the configured chat is not private: warned once
  std::optional<std::int64_t> sent_;  // the date of the message being handled, when known
};

}  // namespace brontix
