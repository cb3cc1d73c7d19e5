#include "support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velloq/config.h"

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorlan-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ConfigSandbox::ConfigSandbox(std::optional<std::string> backend_env)
    : appdata_("APPDATA", std::nullopt), backend_("VELLOQ_BACKEND_URL", std::move(backend_env)) {
  ::setenv("APPDATA", root_.path().c_str(), 1);
  velloq::config::init_paths();
  velloq::config::reset_BACKEND_URL_from_env();
  dir_ = velloq::config::config_dir();
}

ConfigSandbox::~ConfigSandbox() = default;

std::filesystem::path ConfigSandbox::settings_file() const {
  return velloq::config::SETTINGS_FILE();
}

std::string ConfigSandbox::read_settings_text() const {
  return read_file(settings_file());
}

void ConfigSandbox::write_settings_text(const std::string& text) const {
  write_file(settings_file(), text);
}

void neutralize_environment() {
  for (const char* name :
       {"VELLOQ_DEBUG", "VELLOQ_PROFILE", "QZ_STARTUP_TRACE", "QZ_STARTUP_TRACE_MAX_BYTES",
        "VELLOQ_BACKEND_URL", "VELLOQ_KEEP_WARM", "QUORLAN_BUILT_PROGRAM",
        "APPX_PACKAGE_FAMILY_NAME", "VELLOQ_DOWNLOAD_BASE_URL", "VELLOQ_MSIX_UPDATE_SNOOZE_DAYS",
        "QUORLAN_TEST_CA_FILE", "QUORLAN_TEST_LOOPBACK_HOSTS", "QUORLAN_TEST_LOCAL_LLM_MANIFEST",
        "STANDIN_LLAMA_RECORD", "STANDIN_LLAMA_SCRIPT", "VELLOQ_ADMIN_TOKEN",
        // no test reaches the session bus or the accessibility bus of whoever runs the suite
        "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
    ::unsetenv(name);
  }
  // No test reaches the keyring of whoever runs the suite: the session bus is one that does
  // not exist, unless a keyring test's wrapper started a private one for it.
  if (const char* bus = std::getenv("QUORLAN_TEST_SESSION_BUS"); bus && *bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
  else
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorlan-test-bus", 1);
  // No test reaches the real release service by accident (a start-up test that lets the update
  // check run): the look-up goes to a loopback port where nothing listens, unless a test points
  // it at its stand-in.
  ::setenv("QUORLAN_RELEASE_API_BASE", "http://127.0.0.1:9", 1);
  // The folders point into a throw-away folder of this process, so a test that forgets its
  // sandbox can never touch the settings of whoever runs the suite.
  static TempDir* process_dir = new TempDir();
  static const pid_t owner = ::getpid();
  // Removed at exit, by this process only (a forked child must not take it away).
  std::atexit([] {
    if (::getpid() == owner) delete process_dir;
  });
  ::setenv("APPDATA", (process_dir->path() / "appdata").c_str(), 1);
  ::setenv("LOCALAPPDATA", (process_dir->path() / "localappdata").c_str(), 1);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << text;
}

}  // namespace testsupport
