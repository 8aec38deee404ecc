#pragma once
// The run-time settings object: the values the user changed while the worker ran (from the
// dashboard or Telegram), kept in data/settings.json and laid over the live configuration.
//
// Thread safety: every operation may be called from any thread. One re-entrant lock serialises
// every change of the stored settings, every write of the file and every application of stored
// values; while it is held, only the live configuration's writer lock is taken (inside
// LiveConfig::update), never the journal, the terminal or the network. `snapshot` takes no lock
// of the object's own beyond a short read of the last applied profile name.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/settings_schema.h"
#include "core/live_config.h"
#include "core/value.h"

namespace brontix {

class ConfigWrites;

class Settings {
 public:
  // Keeps `path` and `cfg` (which must outlive the object), adds the configuration sections
  // `runtime` ({paused: false}) and `telegram` ({enabled: false, token: "", chat_id: ""}) where
  // the configuration has no entry of that name, removes a "<path>.tmp" left behind by an
  // interrupted save, then calls load() once. A missing or invalid file does not fail the
  // construction.
  Settings(std::filesystem::path path, LiveConfig& cfg);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Re-reads the file when its modification time differs from the one last read or written by
  // this object, and applies it. True when something new was read and applied. A file that is
  // not valid UTF-8 JSON holding an object logs "settings.json nije ispravan: ..." and changes
  // nothing.
  bool load();

  // Writes the stored settings to the file (JSON with one-blank indentation, non-ASCII kept)
  // through "<path>.tmp", readable by the owner only, flushed to disk and renamed over the
  // target. Throws std::runtime_error when the file cannot be written.
  void save();

  // Writes every stored value of a known field into the live configuration (no conversion and no
  // checks); desk values go into configured desks only. A section on a field's path that is
  // missing, null or not a mapping becomes an empty mapping first.
  void apply();

  // Validates and converts `value`, applies it to the live configuration and the file, and
  // returns the Serbian confirmation line "<description> = <value>" (setting_text of the value;
  // a desk's line opens with the desk's name and ": "). An empty `desk` names a global field of
  // FIELDS, otherwise a desk field of DESK_FIELDS of that desk. Throws ValueError with the user
  // text on a refusal (nothing is changed), TypeError for a value of an unusable kind, and
  // std::runtime_error when the file cannot be saved (the change is then undone in the stored
  // settings and the live configuration before the error passes on).
  std::string set(const std::string& key, const Value& value, const std::string& desk = "");

  // Applies the profile named by `name` (any letter case) through set() and stores its lower-case
  // name under "profile". Returns the eight confirmation lines. Throws ValueError
  // "profil: mirno / umereno / agresivno" for an unknown name.
  std::vector<std::string> apply_profile(const Value& name);

  // The settings view: "fields", "desks", "symbols_ok", "profiles", "profile", "choices". The
  // Telegram token is shown masked; descriptions are translated into the interface language.
  Value snapshot() const;

  // Converts a raw value to a field type and enforces its inclusive bounds (`lo`, `hi` numbers or
  // null). `name` opens the error texts: name + ": nije broj" / ": najmanje " + lo /
  // ": najviše " + hi. Throws TypeError for a list value that is neither text nor a list.
  static Value _coerce(const Value& val, FieldType typ, const Value& lo, const Value& hi,
                       const std::string& name);

  // Calls `watch` after every write of "paused" made through set() (also one that keeps the
  // value) and after load() read a file whose "paused" entry differs from the one stored before,
  // on the writing thread once the write is applied and saved. Only the latest watcher is kept,
  // and only weakly: it ends with its owner.
  void watch_paused(std::weak_ptr<const std::function<void()>> watch);

  const std::filesystem::path& path() const { return path_; }
  // A copy of the stored settings (the content of the file as last read or changed).
  Value data() const;

 private:
  std::string set_global(const std::string& key, const Value& value);
  std::string set_desk(const std::string& key, const Value& value, const std::string& desk);
  // Saves; on failure restores `before` as the stored settings, undoes `writes` in the live
  // configuration and rethrows. Called with the object's lock held.
  void save_or_roll_back(Value before, const ConfigWrites& writes);
  void publish_profile();
  void paused_written() const;

  std::filesystem::path path_;
  LiveConfig& cfg_;
  mutable std::recursive_mutex lock_;
  Value data_ = Value::object();
  std::optional<std::filesystem::file_time_type> mtime_;
  // The stored "profile" entry, readable by snapshot() without the object's lock.
  mutable std::mutex profile_m_;
  Value profile_ = nullptr;
  mutable std::mutex watch_m_;
  std::weak_ptr<const std::function<void()>> paused_watch_;
};

// A value as the confirmations and the chat's settings view write it: a switch "uključeno" or
// "isključeno", any other value by Python's str().
std::string setting_text(const Value& value);

// The token as the view and the confirmations show it: empty stays empty; fewer than 16
// characters give "…" alone; otherwise the first six characters, "…", the last four.
std::string mask_token(const std::string& token);

}  // namespace brontix
