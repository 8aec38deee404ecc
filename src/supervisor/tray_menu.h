#pragma once
// The tray's language, its five-item menu and the menu actions, apart from any toolkit: the tray
// shows these items and calls these actions.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brontix {

class Supervisor;
class TrayIconHandle;

// The tray language read once from config.yaml of `folder` (default: the application folder):
// the first two characters of the top-level `lang`, lower-cased; "sr" when it is missing, empty
// or the file cannot be read as a mapping.
std::string tray_lang();
std::string tray_lang(const std::filesystem::path& folder);

enum class TrayAction { open_dash, pause, panic, restart, quit_ };

struct TrayItem {
  std::string text;
  TrayAction action;
  bool is_default = false;
};

class TrayMenu {
 public:
  // `open` opens a web address (default: open_browser).
  TrayMenu(Supervisor& sup, const std::string& lang,
           std::function<bool(const std::string&)> open = {});

  // Texts chooser: `e` for English, `sr` otherwise.
  const std::string& T(const std::string& sr, const std::string& e) const { return en_ ? e : sr; }

  // The five items as the menu shows them now (item 2's text asks the worker for its state).
  std::vector<TrayItem> items() const;
  // The text of item 2: "Nastavi"/"Resume" while the worker is paused, else "Pauza"/"Pause".
  std::string pause_text() const;

  void open_dash() const;
  void pause() const;
  void panic() const;
  void restart() const;
  // Sets the stop flag, stops `icon` (errors ignored) and quits the supervisor.
  void quit_(TrayIconHandle* icon) const;
  // Runs one action; an error ends that action only.
  void run(TrayAction action, TrayIconHandle* icon) const;

 private:
  Supervisor& sup_;
  bool en_;
  std::function<bool(const std::string&)> open_;
};

}  // namespace brontix
