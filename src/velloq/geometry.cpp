#include "velloq/geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/app.h"
#include "core/guarded.h"
#include "velloq/utils.h"

namespace velloq::geometry {

namespace {

constexpr Rect kFallbackDesktop{0, 0, 1920, 1080};

class QtMonitorList final : public MonitorList {
 public:
  std::vector<Rect> monitors() const override {
    std::vector<Rect> out;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui || QThread::currentThread() != gui->thread()) return out;
    for (const QScreen* s : QGuiApplication::screens()) {
      const QRect g = s->geometry();
      out.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    return out;
  }
};

std::mutex g_list_mutex;
std::shared_ptr<const MonitorList> g_list;

std::shared_ptr<const MonitorList> list_ref() {
  std::lock_guard lock(g_list_mutex);
  if (!g_list) g_list = std::make_shared<QtMonitorList>();
  return g_list;
}

// Squared distance from the point to the nearest pixel of the rectangle (0 inside).
double distance2(const Rect& r, std::int64_t x, std::int64_t y) {
  const auto axis = [](std::int64_t v, std::int64_t lo, std::int64_t hi_excl) -> double {
    if (v < lo) return static_cast<double>(lo - v);
    if (v >= hi_excl) return static_cast<double>(v - (hi_excl - 1));
    return 0.0;
  };
  const double dx = axis(x, r.x, r.right());
  const double dy = axis(y, r.y, r.bottom());
  return dx * dx + dy * dy;
}

}  // namespace

void set_monitor_list(std::unique_ptr<MonitorList> list) {
  std::lock_guard lock(g_list_mutex);
  g_list = list ? std::shared_ptr<const MonitorList>(std::move(list))
                : std::make_shared<QtMonitorList>();
}

Rect _virtual_screen_bounds() {
  const auto monitors = list_ref()->monitors();
  if (!monitors.empty()) {
    int left = monitors[0].x, top = monitors[0].y, right = monitors[0].right(),
        bottom = monitors[0].bottom();
    for (const Rect& m : monitors) {
      left = std::min(left, m.x);
      top = std::min(top, m.y);
      right = std::max(right, m.right());
      bottom = std::max(bottom, m.bottom());
    }
    if (right - left > 0 && bottom - top > 0) return {left, top, right - left, bottom - top};
  }
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (gui && QThread::currentThread() == gui->thread()) {
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
      const QSize size = s->size();
      if (size.width() > 0 && size.height() > 0) return {0, 0, size.width(), size.height()};
    }
  }
  return kFallbackDesktop;
}

Rect _monitor_bounds_for_point(double px, double py) {
  if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e15 || std::fabs(py) > 1e15)
    return _virtual_screen_bounds();
  const auto x = static_cast<std::int64_t>(std::trunc(px));
  const auto y = static_cast<std::int64_t>(std::trunc(py));
  const auto monitors = list_ref()->monitors();
  const Rect* best = nullptr;
  double best_d = std::numeric_limits<double>::infinity();
  for (const Rect& m : monitors) {
    if (m.width <= 0 || m.height <= 0) continue;
    const double d = distance2(m, x, y);
    if (d < best_d) {
      best_d = d;
      best = &m;
    }
  }
  return best ? *best : _virtual_screen_bounds();
}

std::string _pos_account_key(const json& settings) {
  if (!settings.is_object()) return {};
  auto it = settings.find("last_login_email");
  if (it == settings.end() || !it->is_string()) return {};
  return velloq::utils::lower_trimmed(it->get<std::string>());
}

std::optional<Point> _load_account_pos(const json& settings) {
  const std::string key = _pos_account_key(settings);
  if (key.empty()) return std::nullopt;
  auto all = settings.find("pos_by_account");
  if (all == settings.end() || !all->is_object()) return std::nullopt;
  auto entry = all->find(key);
  if (entry == all->end() || !entry->is_object()) return std::nullopt;
  // Present and not empty; 0 is a real coordinate.
  const auto present = [&](const char* k) -> const json* {
    auto v = entry->find(k);
    if (v == entry->end() || v->is_null() ||
        (v->is_string() && v->get_ref<const std::string&>().empty()))
      return nullptr;
    return &*v;
  };
  const json* jx = present("x");
  const json* jy = present("y");
  if (!jx || !jy) return std::nullopt;
  const auto x = velloq::utils::whole_number(*jx);
  const auto y = velloq::utils::whole_number(*jy);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

std::string _pos_account_key() {
  core::App* a = core::current();
  if (!a) return {};
  return a->with_settings([](const json& s) { return _pos_account_key(s); });
}

std::optional<Point> _load_account_pos() {
  core::App* a = core::current();
  if (!a) return std::nullopt;
  return a->with_settings([](const json& s) { return _load_account_pos(s); });
}

void _save_account_pos(double x, double y) {
  core::guarded("save account position", [&] {
    core::App* a = core::current();
    if (!a || !std::isfinite(x) || !std::isfinite(y)) return;
    a->with_settings([&](json& s) {
      const std::string key = _pos_account_key(s);
      if (key.empty()) return;
      if (!s.contains("pos_by_account") || !s["pos_by_account"].is_object())
        s["pos_by_account"] = json::object();
      s["pos_by_account"][key] = {{"x", static_cast<std::int64_t>(std::trunc(x))},
                                  {"y", static_cast<std::int64_t>(std::trunc(y))}};
      a->save_settings();
    });
  });
}

}  // namespace velloq::geometry
