#include "accounts/terms_placeholders.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <mutex>

namespace accounts::terms::placeholders {

namespace {

struct Answers {
  QPointer<QWidget> root;
  std::string build_marker;
  std::optional<int> last_x, last_y;
  QPointer<QWidget> onboarding_window;
  bool auto_open_pending = false;
  QPointer<QWidget> active_menu;
  std::uint64_t foreground = 0;
  bool record_only = false;  // set by any test answer: nothing leaves the process
  std::vector<std::string> calls;
};

std::mutex g_mutex;
Answers g_answers;

void record(std::string call) {
  std::lock_guard lock(g_mutex);
  g_answers.calls.push_back(std::move(call));
}

}  // namespace

QWidget* root_window() {
  std::lock_guard lock(g_mutex);
  return g_answers.root.data();
}

std::string _TOOLBAR_BUILD_MARKER() {
  std::lock_guard lock(g_mutex);
  return g_answers.build_marker;
}

std::optional<int> LAST_POS_X() {
  std::lock_guard lock(g_mutex);
  return g_answers.last_x;
}

std::optional<int> LAST_POS_Y() {
  std::lock_guard lock(g_mutex);
  return g_answers.last_y;
}

QWidget* _ONBOARDING_WINDOW() {
  std::lock_guard lock(g_mutex);
  return g_answers.onboarding_window.data();
}

bool _ONBOARDING_AUTO_OPEN_PENDING() {
  std::lock_guard lock(g_mutex);
  return g_answers.auto_open_pending;
}

QWidget* ACTIVE_MENU() {
  std::lock_guard lock(g_mutex);
  return g_answers.active_menu.data();
}

void _show_menu(const std::string& start_section, bool force_refresh, bool prewarm) {
  record("_show_menu:" + start_section + (force_refresh ? ",force_refresh" : "") +
         (prewarm ? ",prewarm" : ""));
}

std::uint64_t foreground_window() {
  std::lock_guard lock(g_mutex);
  return g_answers.foreground;
}

void activate_window(std::uint64_t handle) {
  if (handle == 0) return;
  record("activate_window:" + std::to_string(handle));
}

void open_url(const std::string& url) {
  record("open_url:" + url);
  {
    std::lock_guard lock(g_mutex);
    if (g_answers.record_only) return;
  }
  const QUrl address(QString::fromStdString(url));
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != "http" && scheme != "https")) return;
  QDesktopServices::openUrl(address);
}

namespace testing {

std::vector<std::string> calls() {
  std::lock_guard lock(g_mutex);
  return g_answers.calls;
}

void clear_calls() {
  std::lock_guard lock(g_mutex);
  g_answers.calls.clear();
}

void set_root_window(QWidget* root) {
  std::lock_guard lock(g_mutex);
  g_answers.root = root;
  g_answers.record_only = true;
}

void set_toolbar_build_marker(std::string marker) {
  std::lock_guard lock(g_mutex);
  g_answers.build_marker = std::move(marker);
  g_answers.record_only = true;
}

void set_last_pos(std::optional<int> x, std::optional<int> y) {
  std::lock_guard lock(g_mutex);
  g_answers.last_x = x;
  g_answers.last_y = y;
  g_answers.record_only = true;
}

void set_onboarding_window(QWidget* window) {
  std::lock_guard lock(g_mutex);
  g_answers.onboarding_window = window;
  g_answers.record_only = true;
}

void set_onboarding_auto_open_pending(bool pending) {
  std::lock_guard lock(g_mutex);
  g_answers.auto_open_pending = pending;
  g_answers.record_only = true;
}

void set_active_menu(QWidget* menu) {
  std::lock_guard lock(g_mutex);
  g_answers.active_menu = menu;
  g_answers.record_only = true;
}

void set_foreground_window(std::uint64_t handle) {
  std::lock_guard lock(g_mutex);
  g_answers.foreground = handle;
  g_answers.record_only = true;
}

void reset() {
  std::lock_guard lock(g_mutex);
  g_answers = Answers{};
  g_answers.record_only = true;
}

}  // namespace testing

}  // namespace accounts::terms::placeholders
