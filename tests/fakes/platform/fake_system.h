#pragma once
// Test double for platform::System: values the test sets, nothing read from the machine.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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
  bool open_mailto_ok = true;
  bool open_mailto(const std::string& link) override {
    return record("open_mailto " + link, open_mailto_ok);
  }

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

  // Starts of the program's own executable: how many were asked for, and what they answer.
  std::atomic<bool> own_start_ok{true};
  std::atomic<int> own_starts{0};
  std::function<void()> on_own_start;  // runs at the start, before it answers
  bool start_own_executable_detached() override {
    ++own_starts;
    if (on_own_start) on_own_start();
    return own_start_ok.load();
  }

  // ---- child processes: a process table of the test's making ----
  struct FakeProcess {
    ProcessLaunch launch;  // empty for a process the test put in the table itself
    std::filesystem::path executable;
    std::uint64_t start_time = 0;
    bool running = true;
    bool ignores_terminate = false;
    std::set<int> listening;  // loopback ports it listens on
  };
  // What one launch does. The default: the process runs, with argv[0] as its executable, and
  // listens on the port after "--port".
  struct LaunchScript {
    int error = 0;  // the launch fails with this error number and text
    std::string error_text;
    bool exits_at_once = false;  // runs, and has ended by the first look
    bool listens = true;
  };
  void set_launch_script(std::function<LaunchScript(const ProcessLaunch&)> script) {
    std::lock_guard guard(mutex_);
    launch_script_ = std::move(script);
  }
  LaunchOutcome launch_process(const ProcessLaunch& launch) override {
    std::lock_guard guard(mutex_);
    launches_.push_back(launch);
    const LaunchScript script = launch_script_ ? launch_script_(launch) : LaunchScript{};
    if (script.error) return LaunchOutcome{0, script.error, script.error_text};
    FakeProcess p;
    p.launch = launch;
    if (!launch.argv.empty()) p.executable = launch.argv.front();
    p.running = !script.exits_at_once;
    if (script.listens) {
      for (std::size_t i = 0; i + 1 < launch.argv.size(); ++i)
        if (launch.argv[i] == "--port") p.listening.insert(std::stoi(launch.argv[i + 1]));
    }
    return LaunchOutcome{insert_locked(std::move(p)), 0, {}};
  }
  // Puts a running process in the table (one this program did not launch).
  long add_process(const std::filesystem::path& executable, std::optional<int> listens = {}) {
    std::lock_guard guard(mutex_);
    FakeProcess p;
    p.executable = executable;
    if (listens) p.listening.insert(*listens);
    return insert_locked(std::move(p));
  }
  // The process ends by itself.
  void end_process(long pid) {
    std::lock_guard guard(mutex_);
    if (auto it = processes_.find(pid); it != processes_.end()) it->second.running = false;
  }
  void set_ignores_terminate(long pid) {
    std::lock_guard guard(mutex_);
    if (auto it = processes_.find(pid); it != processes_.end()) it->second.ignores_terminate = true;
  }
  bool process_running(long pid) {
    std::lock_guard guard(mutex_);
    const auto it = processes_.find(pid);
    return it != processes_.end() && it->second.running;
  }
  std::vector<ProcessLaunch> launches() {
    std::lock_guard guard(mutex_);
    return launches_;
  }
  // "terminate <pid>" and "kill <pid>", in order.
  std::vector<std::string> process_actions() {
    std::lock_guard guard(mutex_);
    return process_actions_;
  }
  std::vector<long> running_pids() {
    std::lock_guard guard(mutex_);
    std::vector<long> out;
    for (const auto& [pid, p] : processes_)
      if (p.running) out.push_back(pid);
    return out;
  }

  bool process_exited(long pid) override { return !process_running(pid); }
  bool terminate_process(long pid, std::chrono::milliseconds) override {
    std::lock_guard guard(mutex_);
    process_actions_.push_back("terminate " + std::to_string(pid));
    const auto it = processes_.find(pid);
    if (it == processes_.end()) return true;
    if (!it->second.ignores_terminate) it->second.running = false;
    return !it->second.running;
  }
  void kill_process(long pid) override {
    std::lock_guard guard(mutex_);
    process_actions_.push_back("kill " + std::to_string(pid));
    if (auto it = processes_.find(pid); it != processes_.end()) it->second.running = false;
  }
  std::optional<std::uint64_t> process_start_time(long pid) override {
    std::lock_guard guard(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end() || !it->second.running) return std::nullopt;
    return it->second.start_time;
  }
  std::optional<std::filesystem::path> process_executable(long pid) override {
    std::lock_guard guard(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end() || !it->second.running) return std::nullopt;
    return it->second.executable;
  }
  bool process_listens_on(long pid, int port) override {
    std::lock_guard guard(mutex_);
    const auto it = processes_.find(pid);
    return it != processes_.end() && it->second.running && it->second.listening.contains(port);
  }

  // ---- hardware ----
  std::atomic<unsigned> processors{0};
  std::vector<unsigned> pci_vendors;  // set before use
  unsigned processor_count() override { return processors.load(); }
  std::vector<unsigned> display_pci_vendors() override {
    std::lock_guard guard(mutex_);
    return pci_vendors;
  }
  // Exit statuses by the program's words joined with blanks; a program not listed cannot start.
  std::map<std::string, int> program_status;
  std::vector<std::string> programs_run;
  std::optional<int> run_program(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds) override {
    std::lock_guard guard(mutex_);
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    programs_run.push_back(line);
    const auto it = program_status.find(line);
    if (it == program_status.end()) return std::nullopt;
    return it->second;
  }

  // Programs whose output is read: answers by the program's words joined with blanks (nothing
  // for a program not listed), and the folders they were asked to run in.
  std::map<std::string, ProgramOutput> program_outputs;
  std::vector<std::pair<std::string, std::string>> output_runs;  // (words, working folder)
  std::optional<ProgramOutput> run_program_output(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& working_dir,
                                                  std::chrono::milliseconds) override {
    std::lock_guard guard(mutex_);
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    output_runs.emplace_back(line, working_dir.string());
    const auto it = program_outputs.find(line);
    if (it == program_outputs.end()) return std::nullopt;
    return it->second;
  }

 private:
  long insert_locked(FakeProcess p) {
    const long pid = next_pid_++;
    p.start_time = next_start_++;
    processes_.emplace(pid, std::move(p));
    return pid;
  }
  std::function<LaunchScript(const ProcessLaunch&)> launch_script_;
  std::vector<ProcessLaunch> launches_;
  std::map<long, FakeProcess> processes_;
  std::vector<std::string> process_actions_;
  long next_pid_ = 4001;
  std::uint64_t next_start_ = 90000;

  bool record(std::string action, bool ok) {
    std::lock_guard guard(mutex_);
    actions.push_back(std::move(action));
    return ok;
  }
  std::mutex mutex_;
  std::optional<bool> lock_result_ = true;
};

}  // namespace platform
