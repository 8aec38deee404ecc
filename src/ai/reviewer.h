#pragma once
// The review of one candidate trade by the AI analysts, as the rule desks see it: a small
// interface the analyst desk implements, so a rule desk can be driven by a scripted reviewer.
#include <string>

#include "core/value.h"

namespace brontix::ai {

// The verdict on one candidate trade.
struct ReviewResult {
  // "approve", "reduce" or "veto".
  std::string action = "veto";
  // The head trader's confidence; 0.0 when missing, not a number, or the review failed.
  double confidence = 0.0;
  // Role name -> that role's answer, in the order filled: "analyst", ["bull", "bear"], "trader";
  // after a failure the answers so far plus "error" (the failure text, at most 300 characters).
  Value stages = Value::object();
};

class Reviewer {
 public:
  virtual ~Reviewer() = default;
  // Judges the review context `ctx` (a mapping with at least "symbol"; it is sent to the roles as
  // JSON text, keys in their order). `debate` adds the bull and bear researchers. Never throws for
  // a failing role: a failure answers ("veto", 0.0, stages with "error"). May be called from
  // several threads at once.
  virtual ReviewResult review(const Value& ctx, bool debate = false) = 0;
};

}  // namespace brontix::ai
