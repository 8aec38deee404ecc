#pragma once
// The analyst desk: the AI roles (market regime analyst, bull and bear researchers, head trader,
// news scout, end-of-day reviewer) on top of the language-model client, with their agent status
// and statements in the journal.
//
// One desk is shared by every thread without a lock: it keeps no mutable state; the client and
// the journal are safe for concurrent use. The "grok" and "risk" sections are read live.
#include <functional>
#include <string>

#include "ai/grok_client.h"
#include "ai/reviewer.h"
#include "core/live_config.h"
#include "core/value.h"

namespace brontix {
class Journal;
}

namespace brontix::ai {

class Desk : public Reviewer {
 public:
  // `journal` may be null: the roles then write no status, no statement and send no lessons.
  // Throws KeyError when grok.model_fast is empty or missing and grok.model is missing.
  Desk(GrokClient& grok, const LiveConfig& cfg, Journal* journal = nullptr);

  // The debate on one candidate trade; never throws for a failing role (that answers
  // ("veto", 0.0, stages with "error")). Throws only when the approval threshold
  // risk.min_confidence cannot be read as a number.
  ReviewResult review(const Value& ctx, bool debate = false) override;

  // Each role on a review context; each throws on any failure.
  Value analyst(const Value& ctx);
  Value bull(const Value& ctx);
  Value bear(const Value& ctx);
  Value trader(const Value& ctx);

  // The news digest for `symbols` at `now_utc` ("%Y-%m-%d %H:%M"); throws on any failure.
  Value news(const Value& symbols, const std::string& now_utc);
  // The review of the journal day `day`; throws on any failure.
  Value reflect(const std::string& day, const Value& trades, const Value& reviews,
                const Value& shadow);

  // "" or "\nLessons from previous days:\n- " and the first five stored lessons.
  std::string _lessons();
  // Runs one role request with status keeping: "working" first, "idle" with the failure text
  // when `fn` throws (the error passes on).
  Value _run(const std::string& agent, const std::string& symbol, const std::string& working_text,
             const std::function<Value()>& fn);
  void _working(const std::string& agent, const std::string& text, const std::string& symbol = "");
  void _said(const std::string& agent, const std::string& text, const std::string& symbol = "",
             const std::string& kind = "say");

  const std::string& fast() const { return fast_; }

 private:
  Value side(const Value& ctx, const std::string& agent, const std::string& working,
             const std::string& system);
  Value gcfg() const;
  Value rcfg() const;

  GrokClient& g_;
  const LiveConfig& cfg_;
  Journal* j_;
  std::string fast_;
};

}  // namespace brontix::ai
