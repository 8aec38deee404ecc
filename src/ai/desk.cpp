// The analyst desk: role runs, the trade review debate, the news scout and the day reflection.
#include "ai/desk.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "ai/prompts.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/py.h"
#include "core/value_read.h"
#include "journal/journal.h"

namespace brontix::ai {
namespace {

// Shown as the agent's status when a run throws; see `_run`.
constexpr const char* kFailedText = "Greška u komunikaciji sa AI – signal se ne trguje.";

// A string comes back without quotes; every other type goes through its Python-style text form.
std::string text_of(const Value& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

// `section[key]` as text when present and not empty, else nullopt.
std::optional<std::string> non_empty(const Value& section, const char* key) {
  // An empty value counts as absent, so a blank model name in the settings leads to the caller's
  // fallback.
  if (section.is_object() && section.contains(key) && py::truthy(section[key])) {
    return text_of(section[key]);
  }
  return std::nullopt;
}

// `ans[key]` as text, or `missing` when the answer has no such key.
std::string field(const Value& ans, const char* key, const std::string& missing) {
  // The fallback covers only an absent key; a key that is present with null is still turned into
  // text.
  if (!ans.is_object() || !ans.contains(key)) return missing;
  return text_of(ans[key]);
}

// The trader's confidence as a finite number; nullopt for null, booleans, words and non-finite
// values, so such an answer can never pass an approval threshold.
std::optional<double> confidence_of(const Value& v) {
  std::optional<double> x;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    // A numeric string is accepted, so "0.7" reads as 0.7.
    x = py::try_float(v.get_ref<const std::string&>());
  }
  if (x && !std::isfinite(*x)) x.reset();
  return x;
}

// A missing confidence reads as 0, which is finite and is therefore displayed, while an explicit
// null gives no number at all.
Value confidence_field(const Value& ans) {
  return ans.is_object() && ans.contains("confidence") ? ans["confidence"] : Value(0);
}

std::string symbol_of(const Value& ctx) {
  if (!ctx.is_object()) throw TypeError("review context: must be a mapping");
  return text_of(need(ctx, "symbol"));
}

// The message of an error as the review records it (a missing key is shown quoted).
std::string message_of(const std::exception& e) {
  // Key errors are reported by the quoted key alone instead of the exception's own message.
  if (const auto* k = dynamic_cast<const KeyError*>(&e)) return py::repr(k->key());
  return e.what();
}

}  // namespace

// The fast model is chosen once here, so a later change of it in the live configuration does not
// reach an existing desk; the effort settings are read again on each request. The journal may be
// null, in which case nothing is recorded.
Desk::Desk(GrokClient& grok, const LiveConfig& cfg, Journal* journal)
    : g_(grok), cfg_(cfg), j_(journal) {
  const Value g = gcfg();
  if (auto m = non_empty(g, "model_fast")) {
    fast_ = *m;
  } else {
    fast_ = text_of(need(g, "model"));
  }
}

// Returns a copy of the section taken from one snapshot, so a caller sees consistent settings even
// if a new tree is published meanwhile. A missing section is an error, unlike in `rcfg`.
Value Desk::gcfg() const {
  const auto root = cfg_.read();
  if (!root->is_object() || !root->contains("grok")) throw KeyError("grok");
  return (*root)["grok"];
}

Value Desk::rcfg() const {
  const auto root = cfg_.read();
  // A missing risk section reads as empty, which leaves `review` with its default threshold.
  if (!root->is_object() || !root->contains("risk")) return Value::object();
  return (*root)["risk"];
}

void Desk::_working(const std::string& agent, const std::string& text, const std::string& symbol) {
  if (j_) j_->set_agent(agent, "working", text, symbol);
}

// Updates the agent's current status and also appends an event, so the text stays in the history
// after the status changes.
void Desk::_said(const std::string& agent, const std::string& text, const std::string& symbol,
                 const std::string& kind) {
  if (!j_) return;
  j_->set_agent(agent, "talking", text, symbol);
  j_->add_event(agent, kind, text, symbol);
}

// Wraps one model request with status reporting. On success the agent remains "working" until the
// caller reports through `_said`; on any exception it goes idle with the failure text and the
// exception travels on to the caller.
Value Desk::_run(const std::string& agent, const std::string& symbol,
                 const std::string& working_text, const std::function<Value()>& fn) {
  _working(agent, working_text, symbol);
  try {
    return fn();
  } catch (...) {
    if (j_) j_->set_agent(agent, "idle", kFailedText, symbol);
    throw;
  }
}

Value Desk::analyst(const Value& ctx) {
  // Read before `_run`, so a context without a usable symbol throws before any agent status is
  // touched.
  const std::string symbol = symbol_of(ctx);
  Value ans = _run("analyst", symbol, "Proveravam režim tržišta za " + symbol + "...", [&] {
    const Value g = gcfg();
    return g_.ask_json("analyst", _sys(ANALYST_SYSTEM), J(ctx), text_of(need(g, "effort_fast")),
                       std::nullopt, fast_, ANALYST_SCHEMA);
  });
  // An answer without `fits`, or one that is no object, counts as not fitting.
  const bool fits = ans.is_object() && ans.contains("fits") && py::truthy(ans["fits"]);
  _said("analyst",
        symbol + ": režim " + field(ans, "regime", "None") + ", signal " +
            (fits ? "se uklapa" : "se NE uklapa") + " (" + field(ans, "quality", "?") + "/10). " +
            field(ans, "summary", ""),
        symbol, "say");
  return ans;
}

// The shared body of `bull` and `bear`, which differ only in agent name, status text and system
// prompt.
Value Desk::side(const Value& ctx, const std::string& agent, const std::string& working,
                 const std::string& system) {
  const std::string symbol = symbol_of(ctx);
  Value ans = _run(agent, symbol, working + symbol + "...", [&] {
    const Value g = gcfg();
    return g_.ask_json(agent, _sys(system), J(ctx), text_of(need(g, "effort_fast")), std::nullopt,
                       fast_, SIDE_SCHEMA);
  });
  const Value args = ans.is_object() && ans.contains("arguments") ? ans["arguments"] : Value();
  _said(agent, field(ans, "score", "?") + "/10 – " + first(args, "slab argument"), symbol, "say");
  return ans;
}

Value Desk::bull(const Value& ctx) {
  return side(ctx, "bull", "Tražim razloge za kupovinu ", BULL_SYSTEM);
}

Value Desk::bear(const Value& ctx) {
  return side(ctx, "bear", "Tražim razloge za prodaju ", BEAR_SYSTEM);
}

Value Desk::trader(const Value& ctx) {
  const std::string symbol = symbol_of(ctx);
  // Looked up on each call, so a changed decision model takes effect at the next review; without
  // one the fast model decides.
  const std::string model = non_empty(gcfg(), "model_decision").value_or(fast_);
  Value ans = _run("trader", symbol, "Konačna provera signala za " + symbol + "...", [&] {
    const Value g = gcfg();
    return g_.ask_json("trader", _sys(TRADER_SYSTEM), J(ctx) + _lessons(),
                       text_of(need(g, "effort_decision")), std::nullopt, model, TRADER_SCHEMA);
  });
  std::string act = py::lower(field(ans, "action", "veto"));
  // An unknown action becomes a veto in the returned answer too, because `review` reads the action
  // from there again. A known one keeps its spelling, which is why `review` lowercases it once
  // more.
  if (!ACTION_SR.contains(act)) {
    act = "veto";
    if (ans.is_object()) ans["action"] = "veto";
  }
  std::string conf_text;
  if (const auto c = confidence_of(confidence_field(ans))) {
    char buf[64];
    // The output is bounded by the buffer, so an absurdly large but finite confidence is cut short
    // instead of overrunning it.
    std::snprintf(buf, sizeof buf, " (sigurnost %.2f)", *c);
    conf_text = buf;
  }
  _said("trader",
        symbol + ": " + ACTION_SR.find(act)->second + conf_text + ". " + field(ans, "reason", ""),
        symbol, "decision");
  return ans;
}

// Runs the stages in order, each building on the earlier answers, and turns the trader's answer
// into a final action. A standard exception in any stage ends the review as a veto with confidence
// 0, and the stages finished so far stay in the result beside the error.
ReviewResult Desk::review(const Value& ctx, bool debate) {
  ReviewResult out;
  Value& stages = out.stages;
  try {
    stages["analyst"] = analyst(ctx);
    // Works on a copy, so the caller's context does not gain the stage answers.
    Value ext = ctx;
    ext["analyst"] = stages["analyst"];
    if (debate) {
      stages["bull"] = bull(ext);
      stages["bear"] = bear(ext);
      // Added only after both sides have answered, so neither sees the other's case and only the
      // trader gets both.
      ext["bull"] = stages["bull"];
      ext["bear"] = stages["bear"];
    }
    stages["trader"] = trader(ext);
  } catch (const std::exception& e) {
    const std::string msg = message_of(e);
    logger("agents").warn("AI pregled nije uspeo ({}) – signal se ne trguje.", msg);
    stages["error"] = py::cut(msg, 300);
    out.action = "veto";
    out.confidence = 0.0;
    return out;
  }
  const Value& t = stages["trader"];
  // An unusable confidence counts as 0, which is below any positive threshold.
  out.confidence = confidence_of(confidence_field(t)).value_or(0.0);
  out.action = py::lower(field(t, "action", "veto"));
  const Value r = rcfg();
  const double m = r.contains("min_confidence") ? py::to_float(r["min_confidence"]) : 0.55;
  // Only an approval is checked against the threshold; a "reduce" passes whatever its confidence.
  if (out.action == "approve" && out.confidence < m) {
    // With the default 0.55, an approval at 0.45 is softened to "reduce" because it lies within
    // 0.15 of the threshold, while one at 0.30 becomes a veto.
    out.action = out.confidence >= m - 0.15 ? "reduce" : "veto";
  }
  return out;
}

Value Desk::news(const Value& symbols, const std::string& now_utc) {
  std::string names;
  if (symbols.is_array()) {
    bool first_name = true;
    for (const Value& s : symbols) {
      if (!first_name) names += ", ";
      first_name = false;
      names += text_of(s);
    }
  } else {
    throw TypeError("news: the instruments must be a list");
  }
  const std::string user = "Instruments: " + names +
                           "\nFind the relevant news and scheduled high-impact events.\n"
                           "Current time (UTC): " +
                           now_utc;
  Value ans = _run("scout", "", "Pretražujem vesti na webu...", [&] {
    const Value g = gcfg();
    const Value names_v = g.contains("news_tools") ? g["news_tools"] : Value::array({"web_search"});
    if (!names_v.is_array()) throw TypeError("grok.news_tools: must be a list");
    Value tools = Value::array();
    // Each name is wrapped as a tool object: "web_search" becomes {"type": "web_search"}.
    for (const Value& n : names_v) tools.push_back(Value{{"type", n}});
    // This request uses the main `model` setting, which must therefore exist even when
    // `model_fast` is set.
    return g_.ask_json("news", _sys(NEWS_SYSTEM), user, text_of(need(g, "effort_fast")), tools,
                       text_of(need(g, "model")), NEWS_SCHEMA);
  });
  std::string said = "Vesti osvežene.";
  if (ans.is_object() && ans.contains("macro_summary") && py::truthy(ans["macro_summary"])) {
    said = text_of(ans["macro_summary"]);
  }
  _said("scout", said, "", "say");
  return ans;
}

// Runs under the trader's status but as a "reflect" request. Errors reach the caller here, unlike
// in `review`.
Value Desk::reflect(const std::string& day, const Value& trades, const Value& reviews,
                    const Value& shadow) {
  Value records = Value::object();
  records["day"] = day;
  records["closed_trades"] = trades;
  records["ai_reviews"] = reviews;
  records["shadow_trades"] = shadow;
  const std::string user = J(records);
  Value ans = _run("trader", "", "Pregledam današnji dan...", [&] {
    const Value g = gcfg();
    const std::string model = non_empty(g, "model_decision").value_or(fast_);
    return g_.ask_json("reflect", _sys(REFLECT_SYSTEM), user, text_of(need(g, "effort_decision")),
                       std::nullopt, model, REFLECT_SCHEMA);
  });
  _said("trader", "Pregled dana: " + field(ans, "summary", ""), "", "summary");
  return ans;
}

// Builds the suffix that `trader` appends to its prompt: a heading and at most the first five
// stored lessons, one per dashed line. Without a journal it is empty and the prompt stays
// unchanged.
std::string Desk::_lessons() {
  if (!j_) return "";
  const Value lessons = j_->get("lessons", Value::array());
  // Anything but a list of lessons (a damaged entry) reads as no lessons.
  if (!lessons.is_array() || lessons.empty()) return "";
  std::string out = "\nLessons from previous days:\n- ";
  for (std::size_t i = 0; i < lessons.size() && i < 5; ++i) {
    if (i) out += "\n- ";
    out += text_of(lessons[i]);
  }
  return out;
}

}  // namespace brontix::ai
