#pragma once
// A temporary folder removed at the end of its life; also usable as the application folder.
#include <filesystem>
#include <string>

namespace brontix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Writes `text` to a file below the folder, creating parent folders.
  void write(const std::string& rel, const std::string& text) const;
  // Reads a file below the folder.
  std::string read(const std::string& rel) const;

 private:
  std::filesystem::path path_;
};

// A temporary application folder: sets brontix::root() to it for its lifetime.
class TempRoot : public TempDir {
 public:
  TempRoot();
  ~TempRoot();

 private:
  std::filesystem::path previous_;
};

}  // namespace brontix::testing
