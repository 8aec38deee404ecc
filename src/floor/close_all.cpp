// Close-all and the emergency stop: both only queue one "close" command per own position; the
// "commands" thread carries them out in a later pass.
#include "config/settings.h"
#include "core/log.h"
#include "core/py.h"
#include "floor/floor.h"
#include "floor/floor_detail.h"
#include "journal/journal.h"

namespace brontix {

using namespace floor_detail;

int Floor::close_all(const std::string& source, const CommandOrigin& origin) {
  int n = 0;
  for (const auto& p : mt_.positions("", magics_)) {
    j_.add_command("close", p.ticket, 1.0, std::nullopt, origin);
    ++n;
  }
  j_.add_event("system", "cmd",
               "Zahtev (" + source + "): zatvori sve pozicije (" + std::to_string(n) + ").");
  return n;
}

int Floor::panic(const std::string& source, const CommandOrigin& origin) {
  cfg_.update([](Value& root) {
    if (!root.is_object()) root = Value::object();
    Value& rt = root["runtime"];
    if (!rt.is_object()) rt = Value::object();
    rt["paused"] = true;
  });
  if (settings_) {
    try {
      settings_->set("paused", true);
    } catch (const std::exception& e) {
      log().debug("pauza nije sačuvana: {}", e.what());
    }
  }
  const int n = close_all("HITNO/" + source, origin);
  const std::string msg = "⛔ HITNI PREKIDAČ (" + source + "): pauza + zatvaranje " +
                          std::to_string(n) + " pozicija. " + status_text();
  send(msg);
  // Whole lines only, so that every line of the event stays readable and translatable.
  j_.add_event("system", "warn", join_within(py::split(drop_chars(msg, 2), "\n"), "\n", 298));
  return n;
}

}  // namespace brontix
