#pragma once
// Test double for platform::System: values the test sets, nothing read from the machine.

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system.h"

namespace platform {

class FakeSystem final : public System {
 public:
  std::optional<std::uint64_t> working_set = std::nullopt;
  std::optional<std::uint64_t> working_set_bytes() override { return working_set; }

  // The instance lock: `lock_result` is what an attempt answers while the lock is not held here;
  // a successful attempt makes later ones answer true until release.
  void set_lock_result(std::optional<bool> result) {
    std::lock_guard guard(mutex_);
    lock_result_ = result;
  }
  std::atomic<bool> lock_held{false};
  std::optional<bool> try_acquire_instance_lock(std::string_view,
                                                const std::filesystem::path&) override {
    std::lock_guard guard(mutex_);
    if (lock_held) return true;
    if (lock_result_ == true) lock_held = true;
    return lock_result_;
  }
  void release_instance_lock() override { lock_held = false; }

  std::optional<bool> peer_same_user = true;
  std::optional<bool> loopback_peer_is_same_user(int) override { return peer_same_user; }

  std::optional<std::vector<std::string>> autostart;  // the entry's command while it exists
  bool autostart_fails = false;
  void write_autostart_entry(const std::vector<std::string>& command) override {
    if (autostart_fails) throw std::runtime_error("autostart folder not writable");
    autostart = command;
  }
  void remove_autostart_entry() override {
    if (autostart_fails) throw std::runtime_error("autostart folder not writable");
    autostart.reset();
  }
  bool autostart_entry_exists() override { return autostart.has_value(); }

  // App packages: installed packages by name with their version text; the path rule's answer.
  bool in_app_package_folder = false;
  bool executable_in_app_package_folder() override { return in_app_package_folder; }
  std::map<std::string, std::string, std::less<>> packages;
  std::vector<std::string> package_queries;  // names asked for, in order
  std::optional<std::string> app_package_version(std::string_view name,
                                                 std::chrono::milliseconds) override {
    std::lock_guard guard(mutex_);
    package_queries.emplace_back(name);
    const auto it = packages.find(name);
    if (it == packages.end()) return std::nullopt;
    return it->second;
  }

  // The hand-off roads: each one records what it was given and answers its flag.
  bool open_file_ok = true, reveal_file_ok = true, open_uri_ok = true, file_manager_uri_ok = true,
       open_url_ok = true;
  std::vector<std::string> actions;  // "open_file <path>", "open_uri <uri>", ... in order
  bool open_file(const std::filesystem::path& file) override {
    return record("open_file " + file.string(), open_file_ok);
  }
  bool reveal_file(const std::filesystem::path& file) override {
    return record("reveal_file " + file.string(), reveal_file_ok);
  }
  bool open_uri(const std::string& uri) override { return record("open_uri " + uri, open_uri_ok); }
  bool open_uri_in_file_manager(const std::string& uri) override {
    return record("file_manager_uri " + uri, file_manager_uri_ok);
  }
  bool open_url(const std::string& url) override { return record("open_url " + url, open_url_ok); }

  // Installer updates: the system predicate, the signature check's output per file, and the
  // installer starts asked for.
  bool windows = false;
  bool runs_on_windows() override { return windows; }
  std::map<std::string, std::string> signature_outputs;  // absolute path -> output
  std::vector<std::string> signature_checks;
  std::optional<std::string> signature_check_output(const std::filesystem::path& file) override {
    std::lock_guard guard(mutex_);
    signature_checks.push_back(file.string());
    const auto it = signature_outputs.find(file.string());
    if (it == signature_outputs.end()) return std::nullopt;
    return it->second;
  }
  struct InstallerStart {
    std::string program;
    std::vector<std::string> args;
    long wait_for_pid = 0;
  };
  bool installer_start_ok = true;
  std::vector<InstallerStart> installer_starts;
  bool start_detached_installer(const std::string& program, const std::vector<std::string>& args,
                                long wait_for_pid) override {
    std::lock_guard guard(mutex_);
    installer_starts.push_back({program, args, wait_for_pid});
    return installer_start_ok;
  }

 private:
  bool record(std::string action, bool ok) {
    std::lock_guard guard(mutex_);
    actions.push_back(std::move(action));
    return ok;
  }
  std::mutex mutex_;
  std::optional<bool> lock_result_ = true;
};

}  // namespace platform
