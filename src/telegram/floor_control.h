#pragma once
// What the Telegram bot asks of the trading floor. The floor sits above the bot, so the bot owns
// this interface and the floor implements it. Every operation is called on the "telegram" thread;
// an error it throws is answered to the user by the bot and never ends the bot's loop.
#include <chrono>
#include <string>

#include "journal/journal.h"

namespace brontix {

// The longest a command may wait before it is carried out: a row that waited longer for a floor
// that was not running, or a chat command about a position sent longer ago, is not carried out.
inline constexpr std::chrono::seconds COMMAND_MAX_WAIT{60};

// The answer to a chat command that was sent `age` ago, longer than COMMAND_MAX_WAIT: it is not
// carried out, and the user is asked to send it again.
std::string too_old_answer(std::chrono::seconds age);

class FloorControl {
 public:
  virtual ~FloorControl() = default;

  // One text with the account figures, the running or paused state, the risk per trade and the
  // floor's open positions; "MT5 nije povezan." when the terminal gives no account.
  virtual std::string status_text() = 0;

  // Queues one "close" command per open position of the floor, each with `origin`, and writes the
  // event "Zahtev (<source>): zatvori sve pozicije (<n>)."; answers n, the number queued.
  virtual int close_all(const std::string& source, const CommandOrigin& origin) = 0;

  // The emergency stop: pauses trading, queues the close of every position through close_all with
  // the source "HITNO/" + source and `origin`, sends its own notice and answers the number of
  // closes queued.
  virtual int panic(const std::string& source, const CommandOrigin& origin) = 0;
};

}  // namespace brontix
