#include "pipeline/result_placeholders.h"

#include "accounts/account_cache.h"
#include "app/startup.h"
#include "pipeline/trigger.h"

#include <QPointer>
#include <atomic>
#include <mutex>

namespace pipeline::result_placeholders {

namespace {
std::atomic<int> g_forced_refreshes{0};
std::mutex g_target_mutex;
std::optional<platform::WindowInfo> g_target;
QPointer<QWidget> g_root;
}  // namespace

// The account data cache is real: the count is kept for tests, the request goes on to it.
void refresh_user_info_cache_async(std::function<void()> callback, bool force) {
  if (force) ++g_forced_refreshes;
  accounts::cache::refresh_user_info_cache_async(
      callback ? accounts::cache::RefreshCallback::of(std::move(callback))
               : accounts::cache::RefreshCallback(),
      force);
}

// The trigger's own record of the window, unless a test put one in its place.
std::optional<platform::WindowInfo> original_active_window() {
  {
    std::lock_guard lock(g_target_mutex);
    if (g_target) return g_target;
  }
  return pipeline::original_active_window();
}

void set_original_active_window(std::optional<platform::WindowInfo> w) {
  std::lock_guard lock(g_target_mutex);
  g_target = std::move(w);
}

QWidget* root_window() {
  return g_root ? g_root.data() : app::startup::root();
}
void set_root_window(QWidget* root) {
  g_root = root;
}

namespace testing {
int forced_refresh_requests() {
  return g_forced_refreshes.load();
}
void reset_refresh_requests() {
  g_forced_refreshes = 0;
}
}  // namespace testing

}  // namespace pipeline::result_placeholders
