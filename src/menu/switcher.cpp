#include "menu/switcher.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <set>

#include "accounts/session.h"
#include "accounts/usage_rows.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/process_state.h"
#include "menu/kit.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace menu {

namespace {

namespace cache = accounts::cache;
using velloq::utils::lower_trimmed;

// The Rewards switch (the shipped constant, which only tests turn on).
bool rewards_enabled() {
  return core::ProcessState::rewards_enabled();
}
constexpr int NAV_PAD_X = 4;
constexpr int NAV_PAD_Y = 4;
constexpr int ACTION_PAD_Y = 1;
constexpr int ICON_BEFORE = 14;
constexpr int ICON_AFTER = 10;
constexpr int TEXT_AFTER = 8;
constexpr int BLANK_ICON_WIDTH = 14;
constexpr int SIG_ROWS = 200;
constexpr double TOP_FRACTION_EPSILON = 0.001;
constexpr int SYNC_SHORT_MS = 90;
constexpr int SYNC_LONG_MS = 220;
constexpr int HELP_SYNC_MS = 80;
constexpr int HELP_REVEAL_MS = 80;
constexpr int ABOUT_NOTES_MS = 1;
constexpr int REWARDS_RELOAD_MS = 450;

// Sections whose frame must hold a widget to count as built.
const std::set<std::string, std::less<>>& NEEDS_CONTENT() {
  static const std::set<std::string, std::less<>> s = {"account", "usage", "rewards",
                                                       "addons",  "help",  "about"};
  return s;
}
// Sections whose content is hidden while the frames are swapped.
const std::set<std::string, std::less<>>& HIDDEN_DURING_SWAP() {
  static const std::set<std::string, std::less<>> s = {"help", "usage", "addons", "rewards",
                                                       "appearance"};
  return s;
}
const std::set<std::string, std::less<>>& SHOWN_DURING_SWAP() {
  static const std::set<std::string, std::less<>> s = {"shortcuts", "account", "about"};
  return s;
}

const core::logging::Logger& log() {
  return core::logging::get_logger("menu");
}

bool has_child_widget(const QWidget* w) {
  return w && !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

void paint(QWidget* w, const std::string& colour) {
  if (!w) return;
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(QString::fromStdString(colour)));
  w->setPalette(p);
}

void set_fg(QWidget* w, const std::string& colour) {
  if (!w) return;
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, QColor(QString::fromStdString(colour)));
  w->setPalette(p);
}

std::string sidebar_colour(const MenuBuildContext& ctx) {
  if (ctx.popup && !ctx.popup->_menu_sidebar_bg.empty()) return ctx.popup->_menu_sidebar_bg;
  return ctx.sidebar_bg;
}

std::string hover_colour(const MenuBuildContext& ctx) {
  return colour_or(ctx.colors, "menu_hover_bg",
                   colour_or(ctx.colors, "hover_bg", sidebar_colour(ctx)));
}

void colour_row(const NavItem& item, const std::string& bg, const std::string& fg) {
  paint(item.frame, bg);
  paint(item.icon, bg);
  paint(item.label, bg);
  set_fg(item.label, fg);
}

void cancel_glides(MenuWindow* win) {
  if (!win || !win->_scroll_anim_state) return;
  core::App* app = core::current();
  for (auto& [canvas, glide] : *win->_scroll_anim_state)
    if (glide.step && app) app->cancel(glide.step);
  win->_scroll_anim_state->clear();
}

void move_to_top(QAbstractScrollArea* canvas) {
  if (canvas && canvas->verticalScrollBar())
    canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->minimum());
}

void call_op(const std::string& key) {
  if (auto op = index_operation(key)) core::guarded(key, op);
}

bool rows_shown(const MenuWindow* win) {
  return win && has_child_widget(win->_usage_rows_host);
}

// The force-top step: the canvas fitted, glides stopped, and moved to its top unless it is
// there already.
void _force_section_scroll_top(MenuWindow* win) {
  if (!win) return;
  _section_width(win);
  _section_sync(win);
  cancel_glides(win);
  QScrollArea* canvas = win->_menu_section_canvas;
  if (!canvas) return;
  if (_visible_fractions(canvas).first > TOP_FRACTION_EPSILON) move_to_top(canvas);
}

void unpack(QFrame* host, QWidget* frame) {
  if (!frame) return;
  if (host && host->layout()) host->layout()->removeWidget(frame);
  frame->hide();
}

void pack(QFrame* host, QWidget* frame) {
  if (!frame || !host) return;
  auto* box = qobject_cast<QBoxLayout*>(host->layout());
  if (!box) {
    box = new QVBoxLayout(host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
  }
  box->addWidget(frame, 0, Qt::AlignTop);
  frame->show();
}

// Schedules the Activity rebuild of a visit (replacing a pending one); it runs only while the
// visit lasts.
void schedule_usage_rebuild(MenuWindow* win, int visit, int ms) {
  core::App* app = core::current();
  if (!win || !app) return;
  if (win->_usage_open_rebuild_job) app->cancel(win->_usage_open_rebuild_job);
  const QPointer<MenuWindow> ref(win);
  win->_usage_open_rebuild_job = app->after(ms, [ref, visit] {
    if (!ref) return;
    ref->_usage_open_rebuild_job = 0;
    if (usage_visit_alive(ref, visit)) call_op("usage_rebuild");
  });
}

void _usage_poll_tick(const QPointer<MenuWindow>& win, std::uint64_t generation) {
  if (!_popup_exists(win) || lower_trimmed(win->_active_section) != "usage") return;
  if (!core::enhance_in_progress().load())
    cache::refresh_user_info_cache_async(&cache::refresh_open_menu, false);
  win->_usage_poll_job = _section_after(win, generation, "usage", USAGE_POLL_MS,
                                        [win, generation] { _usage_poll_tick(win, generation); });
}

// The Activity entry steps of one visit.
void enter_activity(MenuWindow* win) {
  int visit = 1;
  core::guarded("usage visit", [&] { visit = win->_usage_open_generation + 1; });
  win->_usage_open_generation = visit;
  win->_usage_force_top_until = menu_now() + USAGE_FORCE_TOP_S;
  call_op("usage_rebuild");
  call_op("usage_incremental_refresh");
  if (!rows_shown(win)) schedule_usage_rebuild(win, visit, 0);
  if (QAbstractScrollArea* logs = win->_usage_logs_canvas) {
    move_to_top(logs);
    if (core::App* app = core::current()) {
      const QPointer<QAbstractScrollArea> ref(logs);
      app->scheduler().idle([ref] { move_to_top(ref); });
    }
  }
  win->_usage_waiting_authoritative = true;
  _usage_fetch_from_backend_once(win, visit);
}

// The Rewards entry steps (only while the programme is on).
void enter_rewards(MenuWindow* win, std::uint64_t generation) {
  core::App* app = core::current();
  if (!app) return;
  const QPointer<MenuWindow> ref(win);
  call_op("rewards_balance_refresh");
  call_op("rewards_progress_refresh");
  call_op("rewards_guide_refresh");
  if (win->_rw_resync_section) {
    core::guarded("_rw_resync_section", [&] { win->_rw_resync_section(0); });
    core::guarded("_rw_resync_section", [&] { win->_rw_resync_section(60); });
  }
  if (win->_rw_force_top) {
    core::guarded("_rw_force_top", [&] { win->_rw_force_top(0); });
    core::guarded("_rw_force_top", [&] { win->_rw_force_top(90); });
  }
  if (win->_load_quests_async) {
    win->_rw_quests_render_pending = true;
    if (!core::guarded("_load_quests_async", [&] { win->_load_quests_async(false); }))
      app->after(0, [ref] {
        if (ref && ref->_load_quests_async)
          core::guarded("_load_quests_async", [&] { ref->_load_quests_async(false); });
      });
    app->after(REWARDS_RELOAD_MS, [ref] {
      if (!ref || lower_trimmed(ref->_active_section) != "rewards") return;
      if (ref->_rw_quests_loaded || ref->_rw_quests_fetch_inflight || !ref->_load_quests_async)
        return;
      ref->_rw_quests_render_pending = true;
      core::guarded("_load_quests_async", [&] { ref->_load_quests_async(false); });
    });
  }
  if (!win->_rewards_first_open_hydrated) {
    win->_rewards_first_open_hydrated = true;
    app->after(0, [ref] {
      if (!ref) return;
      if (ref->_load_quests_async)
        core::guarded("_load_quests_async", [&] { ref->_load_quests_async(false); });
      if (ref->_rw_resync_section)
        core::guarded("_rw_resync_section", [&] { ref->_rw_resync_section(120); });
      if (ref->_rw_force_top)
        for (int d : {0, 90, 180}) core::guarded("_rw_force_top", [&] { ref->_rw_force_top(d); });
    });
  }
  app->workers().start("rewards prefetch", [ref, generation] {
    cache::_prefetch_user_info_cache();
    if (core::App* a = core::current())
      a->ui_post([ref, generation] {
        if (ref)
          _section_after(ref, generation, "rewards", 0, [] { call_op("rewards_balance_refresh"); });
      });
  });
}

// An empty section area: no section frame, no title, no highlighted row.
bool show_empty_area(const std::shared_ptr<MenuBuildContext>& ctx) {
  MenuWindow* win = ctx->popup;
  win->_active_section.clear();
  ++win->_section_nav_generation;
  MENU_LAST_SECTION().clear();
  for (auto& [k, f] : *ctx->sections) unpack(ctx->section_host, f);
  if (QFrame* sticky = win->_addons_sticky_header) sticky->hide();
  if (QFrame* outer = ctx->section_host_outer) outer->show();
  for (auto& [k, item] : ctx->nav_items)
    colour_row(item, sidebar_colour(*ctx), colour_or(ctx->colors, "fg", "#EAEAEA"));
  if (ctx->banner_title) ctx->banner_title->setText(QString());
  ctx->banner_title_text.clear();
  if (win->_usage_poll_job)
    if (core::App* a = core::current()) a->cancel(win->_usage_poll_job);
  win->_usage_poll_job = 0;
  return true;
}

// The section's frame could not be built: a repair rebuild, or (in the repair rebuild's own
// finishing step) the default section, then the empty area.
bool cannot_show(const std::shared_ptr<MenuBuildContext>& ctx, const std::string& key) {
  if (ctx->repair && ctx->finishing) {
    log().error("Menu section could not be built: " + key);
    const std::string fallback = default_section();
    if (!fallback.empty() && fallback != key) return _show_section(ctx, fallback);
    return show_empty_area(ctx);
  }
  ShowMenuOptions o;
  o.start_section = key;
  o.force_refresh = true;
  o.repair = true;
  // A build made hidden ahead of time stays hidden while it repairs itself.
  o.prewarm = ctx->prewarm && ctx->finishing;
  _show_menu(o);
  return false;
}

std::string text_of(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", d);
      return buf;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
  }
  return v.dump();
}

}  // namespace

// ---- timers of a switch ----

core::TaskId _section_after(MenuWindow* win, std::uint64_t generation, const std::string& key,
                            int ms, std::function<void()> callback) {
  core::App* app = core::current();
  if (!win || !app || !callback) return 0;
  const QPointer<MenuWindow> ref(win);
  return app->after(std::max(0, ms), [ref, generation, key, callback] {
    if (!_popup_exists(ref)) return;
    if (generation != 0 && ref->_section_nav_generation != generation) return;
    if (lower_trimmed(ref->_active_section) != key) return;
    core::guarded("menu section timer", callback);
  });
}

// ---- the switch ----

bool _show_section(const std::shared_ptr<MenuBuildContext>& ctx, const std::string& requested) {
  MenuWindow* win = ctx ? ctx->popup.data() : nullptr;
  if (!_popup_exists(win)) return false;
  core::App* app = core::current();
  const std::string key = resolve_section(requested, true);
  const std::string prev = lower_trimmed(win->_active_section);

  // The Features row while its detail panel is open changes nothing.
  if (key == "addons" && prev == "addons" && win->_addon_modal_open && win->_addon_detail_modal)
    return true;
  if ((key == "account" || prev == "account") && win->_collapse_account_confirms)
    core::guarded("_collapse_account_confirms", win->_collapse_account_confirms);

  if (key.empty()) return show_empty_area(ctx);

  // Frame checks: a missing Appearance is built now; a missing, destroyed or (for the sections
  // that always hold content) empty frame asks for a rebuild.
  const auto frame_of = [&]() -> QFrame* {
    auto it = ctx->sections->find(key);
    return it == ctx->sections->end() ? nullptr : it->second.data();
  };
  QFrame* frame = frame_of();
  if (!frame && key == "appearance" && ctx->_build_section_appearance) {
    core::guarded("_build_section_appearance", ctx->_build_section_appearance);
    frame = frame_of();
  }
  if (!frame) return cannot_show(ctx, key);
  if (NEEDS_CONTENT().count(key) && !has_child_widget(frame)) return cannot_show(ctx, key);
  if (key == "appearance" && !has_child_widget(frame) && ctx->_build_section_appearance) {
    const QPointer<QFrame> old(frame);
    core::guarded("_build_section_appearance", ctx->_build_section_appearance);
    frame = frame_of();
    if (old && frame != old) old->deleteLater();
    if (!frame) return cannot_show(ctx, key);
  }

  win->_active_section = key;
  std::uint64_t generation = 1;
  core::guarded("section generation", [&] { generation = win->_section_nav_generation + 1; });
  win->_section_nav_generation = generation;
  MENU_LAST_SECTION() = key;
  const auto after = [&](int ms, std::function<void()> fn) {
    return _section_after(win, generation, key, ms, std::move(fn));
  };
  const QPointer<MenuWindow> ref(win);

  // Hide transition.
  QFrame* outer = ctx->section_host_outer;
  const bool hid = HIDDEN_DURING_SWAP().count(key) > 0;
  core::guarded("section hide", [&] {
    if (!outer) return;
    if (hid)
      outer->hide();
    else if (SHOWN_DURING_SWAP().count(key))
      outer->show();
  });
  win->_section_sync_last.reset();
  win->_section_sync_suspended = true;

  core::guarded("section detail panel", [&] {
    if (QWidget* modal = win->_addon_detail_modal) {
      modal->hide();
      modal->deleteLater();
    }
    win->_addon_detail_modal = nullptr;
    win->_addon_modal_open = false;
  });
  core::guarded("section unpack", [&] {
    for (auto& [k, f] : *ctx->sections) unpack(ctx->section_host, f);
    if (QFrame* sticky = win->_addons_sticky_header) {
      sticky->hide();
      sticky->resize(sticky->width(), 0);
      sticky->lower();
    }
  });
  if (key == "addons") {
    if (win->_show_addons_loading) core::guarded("_show_addons_loading", win->_show_addons_loading);
    if (auto op = index_operation("addons_list_rebuild"); op && app)
      app->after(0, [op] { core::guarded("addons_list_rebuild", op); });
  }
  core::guarded("section pack", [&] { pack(ctx->section_host, frame); });
  win->_section_sync_suspended = false;

  core::guarded("section top", [&] {
    move_to_top(ctx->section_canvas);
    if (app)
      app->scheduler().idle([ref] {
        if (ref) core::guarded("_section_sync", [&] { _section_sync(ref); });
      });
    cancel_glides(win);
    if (outer && outer->layout())
      outer->layout()->setContentsMargins(SECTION_PAD_X, SECTION_PAD_TOP, SECTION_PAD_X,
                                          SECTION_PAD_BOTTOM);
  });
  if (key == "addons")
    core::guarded("sticky header", [&] {
      QFrame* sticky = win->_addons_sticky_header;
      QScrollArea* canvas = ctx->section_canvas;
      if (!sticky || !canvas) return;
      sticky->setGeometry(0, 0, canvas->viewport()->width(), 1);
      sticky->show();
      sticky->raise();
    });

  if (key == "usage") core::guarded("Activity entry", [&] { enter_activity(win); });
  if (key == "rewards" && rewards_enabled())
    core::guarded("Rewards entry", [&] { enter_rewards(win, generation); });

  core::guarded("section scroll timers", [&] {
    if (key != "help" && key != "shortcuts" && key != "appearance") {
      if (!after(0, [ref] { _force_section_scroll_top(ref); })) _force_section_scroll_top(win);
    }
    const auto sync = [ref] {
      if (ref) _section_sync(ref);
    };
    if (key == "appearance" || key == "shortcuts") {
      after(SYNC_SHORT_MS, sync);
      after(SYNC_LONG_MS, sync);
    } else if (key == "help") {
      after(HELP_SYNC_MS, sync);
      after(SYNC_LONG_MS, sync);
    }
  });
  if (key == "rewards" && rewards_enabled()) {
    if (win->_ensure_referral_link_loaded)
      core::guarded("_ensure_referral_link_loaded", win->_ensure_referral_link_loaded);
    if (win->_load_quests_async)
      core::guarded("_load_quests_async", [&] { win->_load_quests_async(false); });
  }
  core::guarded("section layout", [&] {
    _section_width(win);
    _section_sync(win);
  });

  core::guarded("section highlight", [&] {
    const std::string side = sidebar_colour(*ctx);
    const std::string hover = hover_colour(*ctx);
    const std::string fg = colour_or(ctx->colors, "fg", "#EAEAEA");
    for (auto& [k, item] : ctx->nav_items) colour_row(item, k == key ? hover : side, fg);
  });
  core::guarded("section title", [&] {
    ctx->banner_title_text = banner_title(key);
    if (ctx->banner_title) ctx->banner_title->setText(ctx->banner_title_text);
  });

  if (key == "about")
    core::guarded("About entry", [&] {
      if (!win->_about_whats_new_rendered && win->_about_render_whats_new) {
        win->_about_whats_new_rendered = true;
        const auto render = [ref] {
          if (ref && ref->_about_render_whats_new) ref->_about_render_whats_new();
        };
        if (!after(ABOUT_NOTES_MS, render)) render();
      }
      if (win->_about_auto_refresh) win->_about_auto_refresh();
    });

  core::guarded("Activity poll", [&] {
    if (win->_usage_poll_job && app) app->cancel(win->_usage_poll_job);
    win->_usage_poll_job = 0;
    if (key == "usage")
      win->_usage_poll_job =
          after(USAGE_POLL_MS, [ref, generation] { _usage_poll_tick(ref, generation); });
  });

  if (hid)
    core::guarded("section reveal", [&] {
      const QPointer<QFrame> outer_ref(outer);
      const auto reveal = [outer_ref] {
        if (outer_ref) outer_ref->show();
      };
      if (key == "help") {
        if (!after(HELP_REVEAL_MS, reveal)) reveal();
      } else {
        reveal();
      }
    });
  return true;
}

// ---- sidebar rows ----

void _make_nav_item(const std::shared_ptr<MenuBuildContext>& ctx, const std::string& key,
                    const QString& text, const std::string& icon_key) {
  auto* side = ctx->sidebar ? qobject_cast<QBoxLayout*>(ctx->sidebar->layout()) : nullptr;
  if (!side) return;
  const std::string bg = sidebar_colour(*ctx);
  auto* row = new QFrame(ctx->sidebar);
  row->setFrameShape(QFrame::NoFrame);
  row->setObjectName(QString::fromStdString("nav_" + key));
  paint(row, bg);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  line->addSpacing(ICON_BEFORE);
  NavItem item;
  item.frame = row;
  const QPixmap pix = ctx->_icon(icon_key);
  if (!pix.isNull()) {
    auto* icon = new QLabel(row);
    icon->setPixmap(pix);
    icon->setFixedSize(pix.deviceIndependentSize().toSize());
    paint(icon, bg);
    line->addWidget(icon);
    item.icon = icon;
  } else {
    auto* blank = new QFrame(row);
    blank->setFixedWidth(BLANK_ICON_WIDTH);
    line->addWidget(blank);
  }
  line->addSpacing(ICON_AFTER);
  auto* label = new QLabel(text, row);
  label->setFont(ctx->_menu_sidebar_font);
  paint(label, bg);
  set_fg(label, colour_or(ctx->colors, "fg", "#EAEAEA"));
  line->addWidget(label);
  line->addSpacing(TEXT_AFTER);
  line->addStretch(1);
  item.label = label;

  auto* pad = new QHBoxLayout;
  pad->setContentsMargins(NAV_PAD_X, NAV_PAD_Y, NAV_PAD_X, NAV_PAD_Y);
  pad->addWidget(row);
  side->addLayout(pad);
  ctx->nav_items[key] = item;

  const std::weak_ptr<MenuBuildContext> weak = ctx;
  const auto open_row = [weak, key] {
    auto c = weak.lock();
    return c && c->popup && lower_trimmed(c->popup->_active_section) == key;
  };
  _bind_hover_recursive(
      row,
      [weak, key, open_row] {
        auto c = weak.lock();
        if (!c || open_row()) return;
        auto it = c->nav_items.find(key);
        if (it != c->nav_items.end())
          colour_row(it->second, hover_colour(*c), colour_or(c->colors, "fg", "#EAEAEA"));
      },
      [weak, key, open_row] {
        auto c = weak.lock();
        if (!c || open_row()) return;
        auto it = c->nav_items.find(key);
        if (it != c->nav_items.end())
          colour_row(it->second, sidebar_colour(*c), colour_or(c->colors, "fg", "#EAEAEA"));
      });
  _bind_click_recursive(row, [weak, key] {
    auto c = weak.lock();
    if (!c || !c->popup) return;
    if (key != "addons")
      if (QFrame* sticky = c->popup->_addons_sticky_header) sticky->hide();
    const QPointer<MenuWindow> win = c->popup;
    if (!c->_show_section || !c->_show_section(key)) return;
    if (win) win->_active_section = key;
  });
}

QFrame* _make_sidebar_action(const std::shared_ptr<MenuBuildContext>& ctx, QWidget* parent,
                             const QString& text, const std::string& icon_key,
                             std::function<void()> command) {
  auto* col = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
  if (!col) return nullptr;
  const std::string bg = sidebar_colour(*ctx);
  auto* row = new QFrame(parent);
  row->setFrameShape(QFrame::NoFrame);
  row->setObjectName("action_" + text.toLower());
  paint(row, bg);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  line->addSpacing(ICON_BEFORE);
  const QPixmap normal = ctx->_icon(icon_key);
  const QPixmap hover_pix = ctx->_icon(icon_key, true);
  QLabel* icon = nullptr;
  if (!normal.isNull()) {
    icon = new QLabel(row);
    icon->setPixmap(normal);
    icon->setFixedSize(normal.deviceIndependentSize().toSize());
    paint(icon, bg);
    line->addWidget(icon);
    line->addSpacing(ICON_AFTER);
  }
  auto* label = new QLabel(text, row);
  label->setFont(ctx->_menu_sidebar_font);
  paint(label, bg);
  set_fg(label, colour_or(ctx->colors, "fg", "#EAEAEA"));
  line->addWidget(label);
  line->addSpacing(TEXT_AFTER);
  line->addStretch(1);
  col->addSpacing(ACTION_PAD_Y);
  col->addWidget(row);
  col->addSpacing(ACTION_PAD_Y);

  const NavItem item{row, icon, label};
  const std::weak_ptr<MenuBuildContext> weak = ctx;
  const QPointer<QLabel> icon_ref(icon);
  _bind_hover_recursive(
      row,
      [weak, item, icon_ref, hover_pix, normal] {
        auto c = weak.lock();
        if (!c) return;
        colour_row(item, hover_colour(*c), colour_or(c->colors, "fg", "#EAEAEA"));
        if (icon_ref) icon_ref->setPixmap(hover_pix.isNull() ? normal : hover_pix);
      },
      [weak, item, icon_ref, normal] {
        auto c = weak.lock();
        if (!c) return;
        colour_row(item, sidebar_colour(*c), colour_or(c->colors, "fg", "#EAEAEA"));
        if (icon_ref) icon_ref->setPixmap(normal);
      });
  const std::string what = text.toStdString();
  _bind_click_recursive(row, [weak, command, what] {
    std::function<void()> close;
    if (auto c = weak.lock()) close = c->_close_hamburger_popup;
    if (command) {
      try {
        command();
      } catch (const std::exception& e) {
        log().error("Menu action failed: " + what + ": " + e.what());
      } catch (...) {
        log().error("Menu action failed: " + what);
      }
    }
    if (close) core::guarded("_close_hamburger_popup", close);
  });
  return row;
}

// ---- Activity ----

std::string _usage_sig(const json& rows) {
  try {
    const json list = rows.is_array() ? rows : json::array();
    double newest = 0;
    for (const json& r : list)
      if (r.is_object() && r.contains("timestamp"))
        newest = std::max(newest, accounts::_activity_ts_epoch(r["timestamp"]));
    std::string out = std::to_string(list.size()) + "||" +
                      std::to_string(static_cast<long long>(std::trunc(newest)));
    int n = 0;
    for (const json& r : list) {
      if (n++ >= SIG_ROWS) break;
      const json rec = r.is_object() ? r : json::object();
      std::string part;
      const char* fields[] = {"timestamp", "action", "source", "gpt_model", "credits_used"};
      for (int i = 0; i < 5; ++i) {
        if (i) part += "|";
        auto it = rec.find(fields[i]);
        if (it != rec.end()) part += text_of(*it);
      }
      out += "||" + part;
    }
    return out;
  } catch (...) {
    return "0";
  }
}

bool usage_visit_alive(const MenuWindow* win, int visit) {
  return _popup_exists(win) && win->_usage_open_generation == visit &&
         lower_trimmed(win->_active_section) == "usage";
}

void _usage_fetch_from_backend_once(MenuWindow* win, int visit) {
  if (!_popup_exists(win)) return;
  const auto skip = [win] {
    // Nothing will answer this visit: the Activity view stops waiting for a reply.
    if (!win->_usage_fetch_inflight) win->_usage_waiting_authoritative = false;
  };
  if (!usage_visit_alive(win, visit)) return skip();
  const std::string token = accounts::session::current_token();
  if (token.empty()) return skip();
  const double now = menu_now();
  if (now - win->_usage_last_authoritative_fetch_at < USAGE_FETCH_SPACING_S) return skip();
  core::App* app = core::current();
  if (!app) return skip();
  win->_usage_last_authoritative_fetch_at = now;
  win->_usage_fetch_inflight = true;
  const QPointer<MenuWindow> ref(win);
  const bool started = app->workers().start("menu usage fetch", [ref, visit, token] {
    std::optional<cache::UsageFetch> reply;
    core::guarded("menu usage fetch", [&] { reply = cache::fetch_user_tier_and_credits(token); });
    if (core::App* a = core::current())
      a->ui_post([ref, visit, token, reply] {
        core::guarded("menu usage reply", [&] { apply_usage_reply(ref, visit, token, reply); });
      });
  });
  if (!started) {
    win->_usage_fetch_inflight = false;
    skip();
  }
}

void apply_usage_reply(MenuWindow* win, int visit, const std::string& token,
                       const std::optional<cache::UsageFetch>& reply) {
  if (_popup_exists(win)) win->_usage_fetch_inflight = false;
  // A reply for an account that is no longer the signed-in one, or no longer the one the cache
  // holds, is dropped.
  const bool current = accounts::session::current_token() == token &&
                       cache::account_cache().USER_INFO_CACHE_TOKEN == token;
  bool changed = false;
  if (reply && current) {
    std::string old_sig;
    cache::with_account_cache(
        [&](cache::AccountDataCache& c) { old_sig = _usage_sig(c.cached_usage); });
    std::optional<json> merged;
    if (reply->rows) merged = cache::_merge_local_activity_overlay(*reply->rows);
    const double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string day, month;
    core::guarded("usage day keys", [&] {
      const std::time_t t = static_cast<std::time_t>(wall);
      std::tm local{};
      if (!localtime_r(&t, &local)) return;
      char buf[16];
      if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &local)) day = buf;
      if (std::strftime(buf, sizeof buf, "%Y-%m", &local)) month = buf;
    });
    const std::optional<std::int64_t> credits =
        reply->credits.is_null() ? std::nullopt : velloq::utils::whole_number(reply->credits);
    cache::with_account_cache([&](cache::AccountDataCache& c) {
      if (merged) {
        c.cached_usage = *merged;
        c.USAGE_CACHE_VALID = true;
        if (!day.empty() && !month.empty()) {
          c.USAGE_CACHE_LAST_REFRESH_AT = wall;
          c.USAGE_CACHE_LAST_DAY_KEY = day;
          c.USAGE_CACHE_LAST_MONTH_KEY = month;
        }
      }
      if (credits) c.cached_credits = *credits;
      if (reply->tier.is_object()) c.cached_tier = reply->tier;
    });
    if (merged) changed = _usage_sig(*merged) != old_sig;
  }
  if (!_popup_exists(win)) return;
  win->_usage_waiting_authoritative = false;
  if (!current || !usage_visit_alive(win, visit)) return;
  if (changed || !rows_shown(win)) {
    call_op("usage_rebuild");
    if (!rows_shown(win)) schedule_usage_rebuild(win, visit, 0);
  }
  if (changed) call_op("usage_incremental_refresh");
  call_op("usage_incremental_refresh");
  if (!rows_shown(win)) schedule_usage_rebuild(win, visit, USAGE_REFRESH_DONE_REBUILD_MS);
}

}  // namespace menu
