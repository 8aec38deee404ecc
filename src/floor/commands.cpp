// The command queue: the "commands" thread's loop and the executor of the kinds that do not act
// on one position ("closeall", "panic", "settings", "alert", "chart").
#include "config/settings.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

namespace {

// The row's JSON payload; "{}" when empty. Throws ValueError for text that is not JSON.
Value payload(const Row& c) {
  const Value* r = c.find("result");
  if (!r || r->is_null()) return Value::object();
  const std::string text = text_of(*r);
  if (text.empty()) return Value::object();
  return py::loads(text);
}

// m.get(key) or `default_value` when missing or null.
Value get_or(const Value& m, const char* key, Value default_value) {
  if (!m.is_object() || !m.contains(key) || m[key].is_null()) return default_value;
  return m[key];
}

// The answer of a row that waited longer than COMMAND_MAX_WAIT.
std::string expired_answer() {
  return "isteklo: komanda je čekala duže od " + std::to_string(COMMAND_MAX_WAIT.count()) +
         " s i nije izvršena";
}

// True for the kinds that act on one position.
bool acts_on_a_position(const Value& kind) {
  return kind == "close" || kind == "protect" || kind == "lock" || kind == "exit";
}

}  // namespace

void Floor::finish(std::int64_t id, const std::string& status, const std::string& answer) {
  auto& slot = carried_[id];
  if (!slot) slot = std::make_pair(status, answer);
  const auto [kept_status, kept_answer] = *slot;
  j_.finish_command(id, kept_status, kept_answer);
  carried_.erase(id);
  // A row that came from the chat is answered there too, as the dashboard shows it.
  try {
    const auto origin = j_._one("SELECT origin FROM commands WHERE id=?", {id});
    if (origin && (*origin)["origin"] == "telegram") {
      send(std::string(kept_status == "done" ? "Urađeno" : "Odbijeno") + ": #" +
           std::to_string(id) + " – " + kept_answer);
    }
  } catch (const std::exception& e) {
    log().debug("komande: {}", e.what());
  }
}

void Floor::command_pass() {
  try {
    if (settings_ && settings_->load()) j_.add_event("system", "cmd", "Podešavanja osvežena.");
    const std::vector<Row> rows = j_.pending_commands();
    for (const Row& row : rows) {
      const std::int64_t id = py::to_int(row["id"]);
      auto seen = carried_.find(id);
      if (seen != carried_.end()) {
        // Carried out already (its answer could not be written): never run it twice.
        if (seen->second) {
          finish(id, seen->second->first, seen->second->second);
        } else {
          finish(id, "error", "greška: prekinuto pre odgovora");
        }
        continue;
      }
      const Value* taken = row.find("taken");
      if (taken && !taken->is_null()) {
        // Taken by an earlier run that stopped before finishing it: settled, never run again.
        settle_interrupted(row, magics_);
        continue;
      }
      const Value* kind = row.find("kind");
      const Value* ts = row.find("ts");
      const Value* sent_at = row.find("sent_at");
      if (sent_at && sent_at->is_string() && kind && acts_on_a_position(*kind)) {
        // Sent by the user at a known time: carried out only while the message is fresh.
        const auto age = j_.command_wait(row);
        if (!age || *age > COMMAND_MAX_WAIT) {
          finish(id, "error", too_old_answer(age.value_or(std::chrono::seconds{0})));
          continue;
        }
      }
      const bool keeps =
          (kind && *kind == "settings") || (!commands_since_.empty() && ts && ts->is_string() &&
                                            ts->get<std::string>() >= commands_since_);
      const auto waited = keeps ? std::optional<std::chrono::seconds>() : j_.command_wait(row);
      if (!keeps && (!waited || *waited > COMMAND_MAX_WAIT)) {
        log().info("komanda #{} je čekala duže od {} s – nije izvršena", id,
                   COMMAND_MAX_WAIT.count());
        finish(id, "error", expired_answer());
        continue;
      }
      Value note = Value::object();
      note["at"] = j_._now();
      j_.take_command(id, py::dumps(note));
      carried_[id] = std::nullopt;
      try {
        _run_command(row, magics_);
      } catch (const std::exception& e) {
        log().debug("komande: {}", e.what());
        finish(id, "error", failure_answer(e));
      }
    }
  } catch (const std::exception& e) {
    log().debug("komande: {}", e.what());
  }
}

void Floor::command_loop() {
  while (!stopped()) {
    command_pass();
    if (stop_.wait_for(std::chrono::seconds(2))) return;
  }
}

void Floor::_run_command(const Row& c, const MagicSet& magics) {
  const std::int64_t id = py::to_int(c["id"]);
  const Value* kind_v = c.find("kind");
  const std::string kind = kind_v && kind_v->is_string() ? kind_v->get<std::string>() : "";
  if (kind == "closeall") {
    const int n = close_all("panel");
    finish(id, "done", "zatvaranje " + std::to_string(n) + " pozicija zatraženo");
  } else if (kind == "panic") {
    const int n = panic("panel");
    finish(id, "done", "HITNO: pauza + zatvaranje " + std::to_string(n) + " pozicija");
  } else if (kind == "settings") {
    settings_command(c);
  } else if (kind == "alert") {
    alert_command(c);
  } else if (kind == "chart") {
    chart_command(c);
  } else if (kind == "close" || kind == "protect" || kind == "lock" || kind == "exit") {
    position_command(c, magics, kind);
  } else {
    finish(id, "error", "nepoznata komanda");
  }
}

void Floor::settings_command(const Row& c) {
  const std::int64_t id = py::to_int(c["id"]);
  // The confirmation lines of what is saved so far: a refusal further on ends the row, and its
  // answer, event and notice still say what was saved before it.
  std::vector<std::string> lines;
  // The event and the notice of the saved lines, after the row is answered: a failure of either
  // leaves the answer as it is.
  auto announce = [&] {
    if (lines.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "; " : "") + lines[i];
    try {
      j_.add_event("system", "cmd", "Podešavanja (panel): " + py::cut(joined, 600));
      send("⚙️ Podešavanja promenjena: " + py::cut(joined, 500));
    } catch (const std::exception& e) {
      log().warn("podešavanja: {}", e.what());
    }
  };
  try {
    const Value p = payload(c);
    if (!p.is_object()) throw TypeError("podešavanja: očekivan JSON objekat");
    if (!settings_) throw std::runtime_error("podešavanja nisu dostupna");
    const Value profile = get_or(p, "profile", nullptr);
    if (py::truthy(profile)) {
      auto plines = settings_->apply_profile(profile);
      lines.push_back("profil " + py::upper(text_of(profile)));
      lines.insert(lines.end(), plines.begin(), plines.end());
    }
    const Value fields = get_or(p, "fields", Value::object());
    if (py::truthy(fields)) {
      if (!fields.is_object()) throw TypeError("fields: očekivan JSON objekat");
      for (auto it = fields.begin(); it != fields.end(); ++it) {
        lines.push_back(settings_->set(it.key(), it.value()));
      }
    }
    const Value desks = get_or(p, "desks", Value::object());
    if (py::truthy(desks)) {
      if (!desks.is_object()) throw TypeError("desks: očekivan JSON objekat");
      for (auto it = desks.begin(); it != desks.end(); ++it) {
        if (!py::truthy(it.value())) continue;
        if (!it.value().is_object()) throw TypeError("desks: očekivan JSON objekat");
        for (auto f = it.value().begin(); f != it.value().end(); ++f) {
          lines.push_back(settings_->set(f.key(), f.value(), it.key()));
        }
      }
    }
    finish(id, "done", lines.empty() ? "bez promena" : join_within(lines, "; ", 300));
    announce();
  } catch (const std::exception& e) {
    std::string answer = dynamic_cast<const ValueError*>(&e) ? e.what() : failure_answer(e);
    if (!lines.empty()) {
      const std::string head = answer + "; sačuvano: ";
      const std::size_t room = py::len(head) + 40 < 300 ? 300 - py::len(head) : 40;
      answer = py::cut(head + join_within(lines, "; ", room), 300);
    }
    finish(id, "error", answer);
    announce();
  }
}

void Floor::alert_command(const Row& c) {
  const std::int64_t id = py::to_int(c["id"]);
  try {
    const Value p = payload(c);
    if (!p.is_object()) throw TypeError("alert: očekivan JSON objekat");
    const std::int64_t aid = py::to_int(get_or(p, "id", 0));
    const Value action_v = get_or(p, "action", nullptr);
    const std::string action = py::truthy(action_v) ? text_of(action_v) : "ignore";
    const std::int64_t ticket = py::to_int(get_or(p, "ticket", 0));
    j_.dismiss_alert(aid, action != "ignore" ? "done" : "dismissed");
    // The answer names the row that carries the action out, so that its outcome can be followed.
    std::int64_t follow = 0;
    if (action == "take" && ticket) {
      follow = j_.add_command("close", ticket, 1.0);
    } else if ((action == "protect" || action == "lock") && ticket) {
      Value body = Value::object();
      body["usd"] = get_or(p, "usd", nullptr);
      follow = j_.add_command(action, ticket, 1.0, py::dumps(body));
    }
    finish(id, "done",
           "mentor: " + action + (follow ? " – komanda #" + std::to_string(follow) : ""));
  } catch (const std::exception& e) {
    finish(id, "error", failure_answer(e));
  }
}

void Floor::chart_command(const Row& c) {
  const std::int64_t id = py::to_int(c["id"]);
  try {
    const std::int64_t ticket = py::to_int(c["ticket"]);
    std::optional<std::string> file;
    if (opt_.hooks.trade_chart) file = opt_.hooks.trade_chart(j_, mt_, ticket, desk_cfg());
    if (file && !file->empty()) {
      finish(id, "done", *file);
    } else {
      finish(id, "error", "nema podataka za grafikon");
    }
  } catch (const std::exception& e) {
    finish(id, "error", failure_answer(e));
  }
}

}  // namespace brontix
