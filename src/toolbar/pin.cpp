#include "toolbar/pin.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "core/app.h"
#include "core/guarded.h"
#include "toolbar/toolbar.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using core::guarded;
using json = nlohmann::ordered_json;
using velloq::geometry::Point;
using velloq::geometry::Rect;

core::App* app() {
  return core::current();
}

// The toolbar's size, with the fallback for a window that reports none.
QSize toolbar_size(const QWidget* root) {
  const int w = root->width() > 0 ? root->width() : PIN_FALLBACK_W;
  const int h = root->height() > 0 ? root->height() : PIN_FALLBACK_H;
  return {w, h};
}

// The full rectangle of the monitor nearest the point; the primary screen when that fails.
Rect monitor_for(int px, int py) {
  std::optional<Rect> m = guarded("pin monitor", [&] {
    return velloq::geometry::_monitor_bounds_for_point(static_cast<double>(px),
                                                       static_cast<double>(py));
  });
  if (m) return *m;
  Rect screen{0, 0, 0, 0};
  if (QScreen* s = QGuiApplication::primaryScreen())
    screen = {0, 0, s->size().width(), s->size().height()};
  return screen;
}

std::optional<std::int64_t> int_setting(const json& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || it->is_null()) return std::nullopt;
  return velloq::utils::whole_number(*it);
}

void save() {
  guarded("save settings", [] {
    if (core::App* a = app()) a->save_settings();
  });
}

bool on_monitor(int x, int y, const Rect& m) {
  return x >= m.x && x < m.right() && y >= m.y && y < m.bottom();
}

// Back to the place the toolbar had before it was pinned. A place on a monitor that has been
// detached since would leave the toolbar on no screen at all: such a place is pulled into the
// nearest monitor instead.
void restore_pre_pin_place(QWidget* root) {
  core::App* a = app();
  const json s = a->settings();
  const auto px = int_setting(s, "pre_pin_x"), py = int_setting(s, "pre_pin_y");
  const bool restored = guarded("unpin restore", [&] {
    if (px && py) {
      int x = static_cast<int>(*px), y = static_cast<int>(*py);
      const Rect m = monitor_for(x, y);
      if (!on_monitor(x, y, m)) {
        const QSize size = toolbar_size(root);
        x = std::max(m.x + UNPIN_RESCUE_MARGIN,
                     std::min(x, m.right() - size.width() - UNPIN_RESCUE_MARGIN));
        y = std::max(m.y + UNPIN_RESCUE_MARGIN,
                     std::min(y, m.bottom() - size.height() - UNPIN_RESCUE_MARGIN));
      }
      root->move(x, y);
      a->state().set_LAST_POS(x, y);
    } else {
      a->state().set_LAST_POS(root->x(), root->y());
    }
    // Raised above the other windows; the toolbar never takes the focus.
    root->raise();
  });
  if (restored) return;
  const auto lx = a->state().LAST_POS_X(), ly = a->state().LAST_POS_Y();
  if (lx && ly)
    guarded("unpin fallback move",
            [&] { root->move(static_cast<int>(*lx), static_cast<int>(*ly)); });
}

}  // namespace

std::string choose_pin_corner(int left, int top, int w, int h, const Rect& m) {
  const int cx = left + w / 2, cy = top + h / 2;
  const int mid_x = m.x + m.width / 2, mid_y = m.y + m.height / 2;
  const bool right = cx >= mid_x, bottom = cy >= mid_y;
  if (right && bottom) return "bottom_right";
  if (!right && bottom) return "bottom_left";
  if (!right && !bottom) return "top_left";
  return "top_right";
}

Point pinned_point(const std::string& corner, const Rect& m, int w, int h) {
  const int left = m.x + PIN_MARGIN, right = m.x + m.width - w - PIN_MARGIN;
  const int top = m.y + PIN_MARGIN, bottom = m.y + m.height - h - PIN_MARGIN;
  if (corner == "bottom_left") return {left, bottom};
  if (corner == "top_left") return {left, top};
  if (corner == "top_right") return {right, top};
  return {right, bottom};
}

std::string pinned_toast_text(const std::string& corner) {
  std::string name = corner;
  std::replace(name.begin(), name.end(), '_', ' ');
  return "Toolbar pinned to " + name + ".";
}

void set_pinned_position(std::optional<int> hint_x, std::optional<int> hint_y) {
  core::App* a = app();
  QWidget* root = core::root_window();
  if (!a || !root || !a->state().IS_PINNED.load()) return;
  // The layout pass gives the window its size synchronously, so the size read here is final.
  const QSize size = toolbar_size(root);
  const int w = size.width(), h = size.height();
  int px = root->x() + w / 2, py = root->y() + h / 2;
  if (hint_x && hint_y) {
    px = *hint_x;
    py = *hint_y;
  }
  const Rect m = monitor_for(px, py);
  const Point p = pinned_point(a->state().PIN_CORNER(), m, w, h);
  root->move(static_cast<int>(p.x), static_cast<int>(p.y));
  guarded("pinned position", [&] {
    a->with_settings([&](json& s) {
      s["pinned_x"] = p.x;
      s["pinned_y"] = p.y;
    });
  });
  save();
}

void _sync_pin_icon() {
  guarded("_sync_pin_icon", [] {
    auto* btn = dynamic_cast<IconButton*>(toolbar_widget("pin"));
    core::App* a = app();
    if (!btn || !a) return;
    const bool pinned = a->state().IS_PINNED.load();
    const QPixmap normal = pinned ? btn->_icon_unpin_normal : btn->_icon_pin_normal;
    const QPixmap hover = pinned ? btn->_icon_unpin_hover : btn->_icon_pin_hover;
    if (normal.isNull()) return;
    btn->_icon_key = pinned ? "unpin" : "pin";
    btn->_icon_normal = normal;
    btn->_icon_hover = hover.isNull() ? normal : hover;
    btn->setIcon(QIcon(normal));
  });
}

void toggle_pin() {
  core::App* a = app();
  QWidget* root = core::root_window();
  if (!a || !root) return;
  const bool now = !a->state().IS_PINNED.load();
  a->state().IS_PINNED = now;
  guarded("pinned setting", [&] { a->with_settings([&](json& s) { s["pinned"] = now; }); });

  std::string corner = DEFAULT_PIN_CORNER;
  if (now) {
    const int x = root->x(), y = root->y();
    guarded("pre-pin place", [&] {
      a->with_settings([&](json& s) {
        s["pre_pin_x"] = x;
        s["pre_pin_y"] = y;
      });
    });
    if (!guarded("pin corner", [&] {
          const QSize size = toolbar_size(root);
          const Rect m = monitor_for(x + size.width() / 2, y + size.height() / 2);
          corner = choose_pin_corner(x, y, size.width(), size.height(), m);
        }))
      corner = DEFAULT_PIN_CORNER;
    a->state().set_PIN_CORNER(corner);
    guarded("pin corner setting", [&] {
      a->with_settings([&](json& s) {
        s["pin_corner"] = corner;
        s["pin_hint_x"] = x;
        s["pin_hint_y"] = y;
      });
    });
  }
  save();
  _log_toolbar_event(now ? "pin" : "unpin");
  _sync_pin_icon();

  QWidget* pin_button = toolbar_widget("pin");
  guarded("pin style", [&] {
    if (pin_button)
      velloq::theme::set_widget_style(pin_button, now ? "Pinned.Icon.TButton" : "Icon.TButton");
  });
  if (now) {
    guarded("pin toast", [&] { velloq::ui::toasts::info_toast(pinned_toast_text(corner)); });
    guarded("pin snap", [] { set_pinned_position(); });
  } else {
    guarded("unpin toast", [] { velloq::ui::toasts::info_toast("Toolbar unpinned."); });
    restore_pre_pin_place(root);
  }
}

}  // namespace toolbar
