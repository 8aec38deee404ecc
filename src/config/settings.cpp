// The settings object: construction, reading, applying and writing data/settings.json.
#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/config_writes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/py.h"

namespace brontix {

namespace fs = std::filesystem;

namespace {

// An error text in the form of Python's OSError: "[Errno 13] Permission denied: 'path'".
std::runtime_error os_error(int err, const fs::path& file) {
  return std::runtime_error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" +
                            file.string() + "'");
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A stream may fail without setting errno; a missing file is then reported.
  if (!in) throw os_error(errno ? errno : ENOENT, file);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw os_error(EIO, file);
  return out.str();
}

// Parses the settings file's text; throws with the reason when it is not a JSON object.
Value parse_settings(const std::string& text) {
  if (!py::valid_utf8(text)) throw std::runtime_error("'utf-8' codec can't decode the file");
  // The mark is valid UTF-8 and passes the check above, so it needs its own test.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  }
  Value doc = py::loads(text);
  if (!doc.is_object()) throw std::runtime_error("the top level is not a JSON object");
  return doc;
}

// A single write may take only part of the text, so the loop moves on by the count returned and
// repeats a call that a signal interrupted.
void write_all(int fd, const std::string& text, const fs::path& file) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno, file);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Writes every stored value of a known field (and of a known desk field of a configured desk)
// into `root`.
void apply_to(Value& root, const Value& data) {
  ConfigWrites writes;
  for (const auto& [key, val] : data.items()) {
    if (key == "desks") {
      if (!val.is_object() || !root.is_object()) continue;
      auto desks = root.find("desks");
      if (desks == root.end() || !desks->is_object()) continue;
      for (const auto& [desk, stored] : val.items()) {
        auto entry = desks->find(desk);
        // Stored values for a desk that is not configured are skipped here, and no desk is created
        // for them; they remain in the stored settings.
        if (entry == desks->end() || !entry->is_object() || !stored.is_object()) continue;
        for (const auto& [field, v] : stored.items()) {
          if (find_desk_field(field) != nullptr) (*entry)[field] = v;
        }
      }
      continue;
    }
    const FieldSpec* spec = find_field(key);
    // A key without a field description stays in the stored data but does not reach the
    // configuration.
    if (spec == nullptr) continue;
    writes.write(root, {spec->section, spec->key}, val);
  }
}

}  // namespace

Settings::Settings(fs::path path, LiveConfig& cfg) : path_(std::move(path)), cfg_(cfg) {
  // A temporary copy left behind by a save that a crash interrupted may hold the token.
  fs::path tmp = path_;
  tmp += ".tmp";
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link is removed and its target stays.
  // A directory of that name is left alone.
  const auto kind = fs::symlink_status(tmp, ec).type();
  if (kind == fs::file_type::regular || kind == fs::file_type::symlink) fs::remove(tmp, ec);
  // The sections are added before the file is loaded, so stored values land on top of these
  // defaults. Only absence counts: an entry that is present but null stays as it is.
  cfg_.update([](Value& root) {
    if (!root.is_object()) root = Value::object();
    if (!root.contains("runtime")) root["runtime"] = {{"paused", false}};
    if (!root.contains("telegram")) {
      root["telegram"] = {{"enabled", false}, {"token", ""}, {"chat_id", ""}};
    }
  });
  load();
}

bool Settings::load() {
  std::error_code ec;
  // Taken before the content is read: if the file is replaced in between, the remembered time is
  // the older one and the next call reads again.
  auto time = fs::last_write_time(path_, ec);
  if (ec) return false;
  bool paused_changed = false;
  {
    std::lock_guard lock(lock_);
    // Any difference counts, not only a newer time, so restoring an older file is noticed too.
    if (mtime_ && *mtime_ == time) return false;
    Value doc;
    try {
      doc = parse_settings(read_text(path_));
    } catch (const std::exception& e) {
      logger("settings").warn("settings.json nije ispravan: {}", e.what());
      // The remembered time stays unchanged, so a later call tries the same broken file again and
      // logs again.
      return false;
    }
    const auto before = data_.find("paused");
    const auto after = doc.find("paused");
    // True when the entry appeared, vanished or changed its value. Both iterators are valid in the
    // last comparison, because the first test has already ruled out that just one of them exists.
    paused_changed = (before == data_.end()) != (after == doc.end()) ||
                     (after != doc.end() && *before != *after);
    data_ = std::move(doc);
    mtime_ = time;
    // Takes the same lock a second time, which works only because the mutex is recursive.
    apply();
    publish_profile();
  }
  // Called after the block has released the lock, so this function does not hold it while the
  // watcher runs.
  if (paused_changed) paused_written();
  return true;
}

void Settings::watch_paused(std::weak_ptr<const std::function<void()>> watch) {
  std::lock_guard lock(watch_m_);
  paused_watch_ = std::move(watch);
}

void Settings::paused_written() const {
  std::shared_ptr<const std::function<void()>> watch;
  {
    std::lock_guard lock(watch_m_);
    // The shared copy keeps the callback alive during the call even if its owner goes away, and
    // the watch mutex is released first, so the callback may register another one.
    watch = paused_watch_.lock();
  }
  if (watch && *watch) (*watch)();
}

// Only writes what is stored. A key that has vanished from the file leaves its earlier value in
// the live configuration.
void Settings::apply() {
  std::lock_guard lock(lock_);
  cfg_.update([this](Value& root) { apply_to(root, data_); });
}

// Builds the complete file beside the target and renames it into place, so a reader sees either
// the old content or the new, not a half-written file.
void Settings::save() {
  std::lock_guard lock(lock_);
  fs::path dir = path_.parent_path();
  if (!dir.empty()) fs::create_directories(dir);
  py::DumpOptions opt;
  opt.indent = 1;
  opt.ensure_ascii = false;
  const std::string text = py::dumps(data_, opt);

  fs::path tmp = path_;
  tmp += ".tmp";
  // Fails if a symbolic link sits at the temporary name, instead of writing through it to another
  // file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw os_error(errno, tmp);
  try {
    // A leftover temporary file keeps its old mode through O_CREAT: set it again.
    if (::fchmod(fd, 0600) != 0) throw os_error(errno, tmp);
    write_all(fd, text, tmp);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete content.
    if (::fsync(fd) != 0) throw os_error(errno, tmp);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    // Saved at once, because the unlink that follows may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    throw os_error(err, tmp);
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw os_error(err, path_);
  }
  // Make the rename itself durable; a failure here leaves a complete file in place.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  std::error_code ec;
  auto time = fs::last_write_time(path_, ec);
  // Remembers the time of this write, so the next load does not read the object's own output back.
  if (!ec) mtime_ = time;
}

Value Settings::data() const {
  std::lock_guard lock(lock_);
  return data_;
}

// Reads the stored data, so the caller must hold the main lock, as load does. The second mutex
// covers only the copy, which can then be read without waiting for a save.
void Settings::publish_profile() {
  std::lock_guard lock(profile_m_);
  auto it = data_.find("profile");
  profile_ = it == data_.end() ? Value(nullptr) : *it;
}

}  // namespace brontix
