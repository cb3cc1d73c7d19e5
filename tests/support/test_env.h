#pragma once
// Small fixtures shared by the tests: environment variables set for one scope, a temporary
// folder, and a sandboxed configuration folder for the settings store and the log.

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// Sets (or unsets, with nullopt) one environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// APPDATA pointed at a temporary folder, the settings paths fixed again from it and
// BACKEND_URL taken again from the environment; all restored afterwards. With `backend_env`
// nullopt VELLOQ_BACKEND_URL is unset, otherwise set to that text (which may be empty).
class ConfigSandbox {
 public:
  explicit ConfigSandbox(std::optional<std::string> backend_env = std::nullopt);
  ~ConfigSandbox();
  const std::filesystem::path& dir() const { return dir_; }  // the configuration folder
  std::filesystem::path settings_file() const;
  std::string read_settings_text() const;
  void write_settings_text(const std::string& text) const;

 private:
  TempDir root_;
  ScopedEnv appdata_;
  ScopedEnv backend_;
  std::filesystem::path dir_;
};

// Clears the switches a developer's shell may have set (diagnostics, the service address) and
// points APPDATA and LOCALAPPDATA into a folder of this process, so that no test depends on
// who runs it. Tests set what they need themselves.
void neutralize_environment();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace testsupport
