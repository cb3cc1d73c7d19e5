#include "pipeline/result_placeholders.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>

namespace pipeline::result_placeholders {

namespace {
std::atomic<int> g_forced_refreshes{0};
std::mutex g_target_mutex;
std::optional<platform::WindowInfo> g_target;
QPointer<QWidget> g_root;
}  // namespace

void refresh_user_info_cache_async(std::function<void()> callback, bool force) {
  if (force) ++g_forced_refreshes;
  if (callback) callback();
}

Loader::Loader()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("quorlan_loader");
  setWindowTitle("Quorlan");
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("Enhancing\u2026"), this));
}

void Loader::safe_destroy() {
  if (!running_) return;
  running_ = false;
  deleteLater();
}

Loader* show_loader() {
  auto* l = new Loader;
  l->show();
  return l;
}

std::optional<platform::WindowInfo> original_active_window() {
  std::lock_guard lock(g_target_mutex);
  return g_target;
}

void set_original_active_window(std::optional<platform::WindowInfo> w) {
  std::lock_guard lock(g_target_mutex);
  g_target = std::move(w);
}

QWidget* root_window() {
  return g_root.data();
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
