#include "supervisor/tray_menu.h"

#include "core/config_load.h"
#include "core/py.h"
#include "supervisor/opener.h"
#include "supervisor/program.h"
#include "supervisor/supervisor.h"

namespace brontix {

std::string tray_lang() { return tray_lang(HERE()); }

std::string tray_lang(const std::filesystem::path& folder) {
  try {
    const Value cfg = load_config(folder / "config.yaml");
    if (!cfg.is_object()) return "sr";
    const Value lang = cfg.contains("lang") ? cfg["lang"] : Value();
    if (!py::truthy(lang)) return "sr";
    return py::lower(py::cut(py::str(lang), 2));
  } catch (...) {
    return "sr";
  }
}

TrayMenu::TrayMenu(Supervisor& sup, const std::string& lang,
                   std::function<bool(const std::string&)> open)
    : sup_(sup), en_(lang == "en"), open_(std::move(open)) {
  if (!open_) open_ = open_browser;
}

std::string TrayMenu::pause_text() const {
  const Value st = sup_.state();
  const bool paused = st.contains("paused") && py::truthy(st["paused"]);
  return paused ? T("Nastavi", "Resume") : T("Pauza", "Pause");
}

std::vector<TrayItem> TrayMenu::items() const {
  return {
      {T("Otvori tablu", "Open dashboard"), TrayAction::open_dash, true},
      {pause_text(), TrayAction::pause},
      {T("HITNO: zatvori sve + pauza", "EMERGENCY: close all + pause"), TrayAction::panic},
      {T("Restartuj bota", "Restart the bot"), TrayAction::restart},
      {T("Izlaz", "Quit"), TrayAction::quit_},
  };
}

void TrayMenu::open_dash() const { open_(dashboard_url(sup_.port)); }

void TrayMenu::pause() const {
  const Value st = sup_.state();
  const bool paused = st.contains("paused") && py::truthy(st["paused"]);
  sup_.post("/api/pause", Value{{"paused", !paused}});
}

void TrayMenu::panic() const { sup_.post("/api/panic", Value::object()); }

void TrayMenu::restart() const { sup_.restart(); }

void TrayMenu::quit_(TrayIconHandle* icon) const {
  sup_.stop = true;
  try {
    if (icon) icon->stop();
  } catch (...) {
  }
  sup_.quit();
}

void TrayMenu::run(TrayAction action, TrayIconHandle* icon) const {
  try {
    switch (action) {
      case TrayAction::open_dash:
        return open_dash();
      case TrayAction::pause:
        return pause();
      case TrayAction::panic:
        return panic();
      case TrayAction::restart:
        return restart();
      case TrayAction::quit_:
        return quit_(icon);
    }
  } catch (...) {
  }
}

}  // namespace brontix
