#include "menu/shell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <exception>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/process_state.h"
#include "menu/menu.h"
#include "menu/outside_click.h"
#include "menu/scroll.h"
#include "menu/switcher.h"
#include "toolbar/toolbar.h"
#include "velloq/fonts.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/layouts.h"
#include "velloq/utils.h"

namespace menu {

namespace {

using velloq::ui::column_layout;
using velloq::ui::row_layout;

using velloq::theme::ColorMap;

// The Rewards switch (the shipped constant, which only tests turn on).
bool rewards_enabled() {
  return core::ProcessState::rewards_enabled();
}
constexpr const char* WINDOW_TITLE = "Quorlan Menu";
constexpr const char* CLOSE_GLYPH = "\u2715";
constexpr int CLOSE_BUTTON_CHARS = 3;
constexpr int LOGO_PAD_X = 10;
constexpr int LOGO_PAD_TOP = 2;
constexpr int LOGO_PAD_BOTTOM = 10;
constexpr int LOGO_SPACER = 30;
constexpr int ACTIONS_PAD_X = 4;
constexpr int ACTIONS_PAD_BOTTOM = 10;
constexpr int FOOTER_LINE_BELOW = 10;
constexpr int BANNER_PAD_TOP = 8;
constexpr int BANNER_PAD_BOTTOM = 10;
constexpr int BANNER_INNER_PAD_Y = 12;
constexpr int BANNER_ACCENT_WIDTH = 3;
constexpr int BANNER_ACCENT_GAP = 10;
constexpr int BANNER_SEP_BELOW = 10;
constexpr int SCROLLBAR_WIDTH = 10;
constexpr int MIN_FONT_POINTS = 8;
constexpr int SECTION_BOLD_POINTS_LESS = 3;
constexpr int SMALL_POINTS_LESS = 2;
constexpr int BASE_FONT_POINTS = 12;

const core::logging::Logger& log() {
  return core::logging::get_logger("menu");
}

std::map<std::string, SectionEntry, std::less<>>& registry() {
  static std::map<std::string, SectionEntry, std::less<>> r;
  return r;
}

QColor qcolour(const std::string& hex) {
  return QColor(QString::fromStdString(hex));
}

void paint(QWidget* w, const std::string& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcolour(colour));
  w->setPalette(p);
}

void set_fg(QWidget* w, const std::string& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qcolour(colour));
  p.setColor(QPalette::ButtonText, qcolour(colour));
  w->setPalette(p);
}

QFrame* plain_frame(QWidget* parent, const std::string& colour) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  paint(f, colour);
  return f;
}

// A widget that holds `child` with margins around it, in its parent's colour.
QWidget* padded(QWidget* parent, QWidget* child, int l, int t, int r, int b) {
  auto* holder = new QWidget(parent);
  child->setParent(holder);
  row_layout(holder, l, t, r, b)->addWidget(child);
  return holder;
}

QFont app_font(const char* name, bool bold) {
  if (auto f = velloq::fonts::shared_font(name)) return *f;
  QFont f(QStringLiteral("Segoe UI"), BASE_FONT_POINTS);
  f.setBold(bold);
  return f;
}

// The build's context, owned by the container it built: it goes with that content.
class ContextHolder final : public QObject {
 public:
  ContextHolder(QObject* owner, std::shared_ptr<MenuBuildContext> ctx)
      : QObject(owner), ctx_(std::move(ctx)) {}

 private:
  std::shared_ptr<MenuBuildContext> ctx_;
};

// Hover of the close control.
class CloseHover final : public QObject {
 public:
  CloseHover(QWidget* control, MenuWindow* win) : QObject(control), win_(win) {
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!win_) return false;
    if (event->type() == QEvent::Enter)
      core::guarded("_close_enter", [&] { _close_enter(win_); });
    else if (event->type() == QEvent::Leave)
      core::guarded("_close_leave", [&] { _close_leave(win_); });
    return false;
  }

 private:
  QPointer<MenuWindow> win_;
};

// What a rebuild overwrites on the window before its content is swapped in, so a failed
// rebuild can leave the previous content working.
struct Published {
  QPointer<QFrame> header, body, sidebar, sidebar_divider, content, banner, banner_inner,
      banner_sep, banner_accent, host_wrap, sticky, footer, host_outer, host;
  QPointer<QWidget> close_lbl, surface;
  QPointer<QLabel> banner_title, logo;
  QPointer<QScrollArea> canvas;
  std::string sidebar_bg;
  std::shared_ptr<SectionMap> sections;
  std::function<bool(const std::string&)> navigate;
  std::shared_ptr<ScrollAnimState> anim;
  std::function<void(const WheelTurn&)> handler;
  MenuIndices indices;
  bool valid = false;
};

Published save_published(MenuWindow* w) {
  Published p;
  p.header = w->_menu_header;
  p.body = w->_menu_body;
  p.sidebar = w->_menu_sidebar;
  p.sidebar_divider = w->_menu_sidebar_divider;
  p.content = w->_menu_content;
  p.banner = w->_menu_banner;
  p.banner_inner = w->_menu_banner_inner;
  p.banner_sep = w->_menu_banner_sep;
  p.banner_accent = w->_menu_banner_accent;
  p.host_wrap = w->_menu_section_host_wrap;
  p.sticky = w->_addons_sticky_header;
  p.footer = w->_menu_footer_divider;
  p.host_outer = w->_menu_section_host_outer;
  p.host = w->_menu_section_host;
  p.close_lbl = w->_menu_close_lbl;
  p.surface = w->_menu_section_surface;
  p.banner_title = w->_menu_banner_title;
  p.logo = w->_menu_sidebar_logo_lbl;
  p.canvas = w->_menu_section_canvas;
  p.sidebar_bg = w->_menu_sidebar_bg;
  p.sections = w->_menu_sections;
  p.navigate = w->_navigate_to_section;
  p.anim = w->_scroll_anim_state;
  p.handler = w->_mw_handler;
  p.indices = ACTIVE_MENU_INDICES();
  p.valid = true;
  return p;
}

void restore_published(MenuWindow* w, const Published& p) {
  if (!p.valid) return;
  w->_menu_header = p.header;
  w->_menu_body = p.body;
  w->_menu_sidebar = p.sidebar;
  w->_menu_sidebar_divider = p.sidebar_divider;
  w->_menu_content = p.content;
  w->_menu_banner = p.banner;
  w->_menu_banner_inner = p.banner_inner;
  w->_menu_banner_sep = p.banner_sep;
  w->_menu_banner_accent = p.banner_accent;
  w->_menu_section_host_wrap = p.host_wrap;
  w->_addons_sticky_header = p.sticky;
  w->_menu_footer_divider = p.footer;
  w->_menu_section_host_outer = p.host_outer;
  w->_menu_section_host = p.host;
  w->_menu_close_lbl = p.close_lbl;
  w->_menu_section_surface = p.surface;
  w->_menu_banner_title = p.banner_title;
  w->_menu_sidebar_logo_lbl = p.logo;
  w->_menu_section_canvas = p.canvas;
  w->_menu_sidebar_bg = p.sidebar_bg;
  w->_menu_sections = p.sections;
  w->_navigate_to_section = p.navigate;
  w->_scroll_anim_state = p.anim;
  w->_mw_handler = p.handler;
  ACTIVE_MENU_INDICES() = p.indices;
}

// Every layout of the window brought up to date now (the pending geometry work of an idle
// update), parents first.
void flush_layouts(QWidget* w) {
  if (!w) return;
  QList<QWidget*> all = w->findChildren<QWidget*>();
  all.prepend(w);
  for (QWidget* x : all)
    if (QLayout* l = x->layout()) l->activate();
}

// Swaps a buffered rebuild's content in: the new container placed over the window, an idle
// update unless a theme switch is running, the old container with everything in it gone. Once
// per pass.
void _commit_buffered_rebuild(MenuBuildContext& ctx) {
  MenuWindow* win = ctx.popup;
  if (!win || !ctx.buffered) return;
  ctx.buffered = false;
  QFrame* fresh = ctx.container;
  if (fresh) {
    win->_hamburger_container = fresh;
    win->_menu_container = fresh;
    fresh->setGeometry(container_rect(win->size()));
    fresh->show();
    fresh->raise();
  }
  if (!toolbar::THEME_SWITCH_IN_PROGRESS().load()) flush_layouts(win);
  if (QFrame* old = ctx.old_container; old && old != fresh) {
    // The old content may be running the handler that asked for this rebuild: it goes at the
    // next turn of the event loop, out of sight until then.
    old->hide();
    old->deleteLater();
  }
}

void build_close_control(const std::shared_ptr<MenuBuildContext>& ctx, QFrame* header,
                         QGridLayout* grid) {
  MenuWindow* win = ctx->popup;
  const std::weak_ptr<MenuBuildContext> weak = ctx;
  const auto close = [weak] {
    if (auto c = weak.lock(); c && c->_close_hamburger_popup) c->_close_hamburger_popup();
  };
  const QPixmap normal = ctx->_icon("menu_close_x");
  QWidget* control = nullptr;
  if (!normal.isNull()) {
    core::guarded("menu close icon", [&] {
      auto* label = new QLabel(header);
      label->setObjectName("_menu_close_lbl");
      label->setPixmap(normal);
      label->setContentsMargins(0, CLOSE_ICON_PAD_Y, 0, CLOSE_ICON_PAD_Y);
      label->setFixedSize(normal.deviceIndependentSize().toSize() + QSize(0, 2 * CLOSE_ICON_PAD_Y));
      label->setProperty("_ic_normal", normal);
      const QPixmap hover = ctx->_icon("menu_close_x", true);
      label->setProperty("_ic_hover", hover.isNull() ? normal : hover);
      _bind_click_recursive(label, close);
      new CloseHover(label, win);
      control = label;
    });
  }
  if (!control) {
    core::guarded("menu close button", [&] {
      auto* button = new QPushButton(QString::fromUtf8(CLOSE_GLYPH), header);
      button->setObjectName("_menu_close_lbl");
      velloq::theme::set_widget_style(button, "Close.TButton");
      button->setFixedWidth(CLOSE_BUTTON_CHARS * QFontMetrics(button->font()).averageCharWidth() +
                            2 * HEADER_MARGIN);
      button->setCursor(Qt::PointingHandCursor);
      QObject::connect(button, &QPushButton::clicked, button,
                       [close] { core::guarded("menu close", close); });
      control = button;
    });
  }
  if (!control) {
    core::guarded("menu close label", [&] {
      auto* label = new QLabel(QString::fromUtf8(CLOSE_GLYPH), header);
      label->setObjectName("_menu_close_lbl");
      label->setFont(ctx->_menu_title_font);
      set_fg(label, colour_or(ctx->colors, "close_bg", colour_or(ctx->colors, "fg", "#EAEAEA")));
      _bind_click_recursive(label, close);
      control = label;
    });
  }
  if (!control) return;
  grid->addWidget(control, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
  win->_menu_close_lbl = control;
}

// The header across the top: a 1 px spacer, the stretching empty area (a drag handle) and the
// close control 12 px from the right edge with 12 px above and below it.
QFrame* build_header(const std::shared_ptr<MenuBuildContext>& ctx, QWidget* container,
                     const std::string& chrome) {
  MenuWindow* win = ctx->popup;
  auto* header = plain_frame(container, chrome);
  header->setObjectName("_menu_header");
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(0, HEADER_MARGIN, HEADER_MARGIN, HEADER_MARGIN);
  grid->setSpacing(0);
  auto* spacer = new QWidget(header);
  spacer->setFixedSize(1, 1);
  grid->addWidget(spacer, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 0);
  grid->setColumnStretch(2, 0);
  build_close_control(ctx, header, grid);
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  win->_menu_header = header;
  install_drag_handle(win, header);
  return header;
}

void build_logo(const std::shared_ptr<MenuBuildContext>& ctx, QVBoxLayout* side) {
  MenuWindow* win = ctx->popup;
  auto* slot = new QWidget(ctx->sidebar);
  auto* l = row_layout(slot, LOGO_PAD_X, LOGO_PAD_TOP, LOGO_PAD_X, LOGO_PAD_BOTTOM);
  auto* logo = new QLabel(slot);
  logo->setObjectName("_menu_sidebar_logo_lbl");
  logo->setAlignment(Qt::AlignCenter);
  logo->setFont(ctx->_menu_sidebar_bold_font);
  set_fg(logo, colour_or(ctx->colors, "fg", "#EAEAEA"));
  toolbar::show_menu_sidebar_logo(logo);
  l->addWidget(logo, 1, Qt::AlignCenter);
  side->addWidget(slot);
  win->_menu_sidebar_logo_lbl = logo;
}

// The sidebar: logo, spacer, navigation rows, and at the bottom the footer line above the
// Logout and Exit rows.
void build_sidebar_rows(const std::shared_ptr<MenuBuildContext>& ctx) {
  MenuWindow* win = ctx->popup;
  auto* side = qobject_cast<QVBoxLayout*>(ctx->sidebar->layout());
  if (!side) return;
  core::guarded("menu sidebar logo", [&] { build_logo(ctx, side); });
  side->addSpacing(LOGO_SPACER);
  for (const SectionInfo& s : SECTION_TABLE()) {
    if (!has_nav_row(s.key)) continue;
    core::guarded("_make_nav_item",
                  [&] { _make_nav_item(ctx, s.key, QString::fromUtf8(s.row_text), s.icon_key); });
  }
  side->addStretch(1);
  core::guarded("menu footer line", [&] {
    auto* line = plain_frame(ctx->sidebar, colour_or(ctx->colors, "border", "#4A4A4A"));
    line->setObjectName("_menu_footer_divider");
    line->setFixedHeight(1);
    side->addWidget(line);
    side->addSpacing(FOOTER_LINE_BELOW);
    win->_menu_footer_divider = line;
  });
  core::guarded("menu sidebar actions", [&] {
    auto* actions = plain_frame(ctx->sidebar, ctx->sidebar_bg);
    actions->setObjectName("_menu_sidebar_actions");
    column_layout(actions, ACTIONS_PAD_X, 0, ACTIONS_PAD_X, 0);
    _make_sidebar_action(ctx, actions, QStringLiteral("Logout"), "logout",
                         [] { accounts::session::logout(); });
    _make_sidebar_action(ctx, actions, QStringLiteral("Exit"), "exit",
                         [] { core::tray_port().quit(); });
    side->addWidget(actions);
    side->addSpacing(ACTIONS_PAD_BOTTOM);
  });
}

// The content column: banner, its separator and the section area.
void build_content(const std::shared_ptr<MenuBuildContext>& ctx, QFrame* content) {
  MenuWindow* win = ctx->popup;
  const ColorMap& c = ctx->colors;
  const std::string secondary = colour_or(c, "secondary_bg", "#3C3C3C");
  const std::string banner_bg = colour_or(c, "menu_bg", secondary);
  auto* col = column_layout(content);

  core::guarded("menu banner", [&] {
    auto* banner = plain_frame(content, banner_bg);
    banner->setObjectName("_menu_banner");
    auto* inner = plain_frame(banner, banner_bg);
    inner->setObjectName("_menu_banner_inner");
    row_layout(banner, 0, BANNER_INNER_PAD_Y, 0, BANNER_INNER_PAD_Y)->addWidget(inner);
    auto* inner_row = row_layout(inner);
    auto* accent = plain_frame(inner, colour_or(c, "accent", "#51A2FF"));
    accent->setObjectName("_menu_banner_accent");
    accent->setFixedWidth(BANNER_ACCENT_WIDTH);
    accent->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    inner_row->addWidget(accent);
    inner_row->addSpacing(BANNER_ACCENT_GAP);
    auto* title = new QLabel(inner);
    title->setObjectName("_menu_banner_title");
    title->setFont(ctx->_menu_banner_font);
    set_fg(title, colour_or(c, "fg", "#EAEAEA"));
    inner_row->addWidget(title, 1);
    col->addWidget(
        padded(content, banner, SECTION_PAD_X, BANNER_PAD_TOP, SECTION_PAD_X, BANNER_PAD_BOTTOM));
    ctx->banner = banner;
    ctx->banner_inner = inner;
    ctx->banner_accent = accent;
    ctx->banner_title = title;
    win->_menu_banner = banner;
    win->_menu_banner_inner = inner;
    win->_menu_banner_accent = accent;
    win->_menu_banner_title = title;
    install_drag_handle(win, banner);
    install_drag_handle(win, inner);
  });

  core::guarded("menu banner separator", [&] {
    auto* sep = plain_frame(content, colour_or(c, "border", "#4A4A4A"));
    sep->setObjectName("_menu_banner_sep");
    sep->setFixedHeight(1);
    col->addWidget(padded(content, sep, SECTION_PAD_X, 0, SECTION_PAD_X, BANNER_SEP_BELOW));
    win->_menu_banner_sep = sep;
  });

  auto* wrap = plain_frame(content, secondary);
  wrap->setObjectName("_menu_section_host_wrap");
  col->addWidget(wrap, 1);
  ctx->section_host_wrap = wrap;
  win->_menu_section_host_wrap = wrap;
  // Canvases of earlier builds that are gone leave the routing's list.
  auto& canvases = win->_mw_canvases;
  canvases.erase(std::remove_if(canvases.begin(), canvases.end(),
                                [](const QPointer<QAbstractScrollArea>& p) { return !p; }),
                 canvases.end());
  QScrollArea* canvas = _build_section_canvas(win, wrap, qcolour(secondary));
  if (!canvas) return;
  canvas->setObjectName("_menu_section_canvas");
  core::guarded("menu scroll bar style", [&] {
    QScrollBar* bar = canvas->verticalScrollBar();
    velloq::theme::set_widget_style(bar, "Menu.Vertical.TScrollbar");
    bar->setStyleSheet(menu_scrollbar_style(menu_scrollbar_colours(c)));
    bar->setFixedWidth(SCROLLBAR_WIDTH);
  });
  ctx->section_canvas = canvas;
  ctx->section_host_outer = win->_menu_section_host_outer;
  ctx->section_host = win->_menu_section_host;
  if (ctx->section_host && !ctx->section_host->layout()) column_layout(ctx->section_host);
  core::guarded("menu sticky header", [&] {
    auto* sticky = plain_frame(canvas->viewport(), secondary);
    sticky->setObjectName("_addons_sticky_header");
    sticky->hide();
    ctx->addons_sticky_header = sticky;
    win->_addons_sticky_header = sticky;
  });
}

void build_fonts(MenuBuildContext& ctx) {
  const QFont normal = app_font("FONT_NORMAL", false);
  const QFont bold = app_font("FONT_BOLD", true);
  ctx._menu_value_font = normal;
  ctx._menu_label_font = normal;
  ctx._menu_helper_font = normal;
  ctx._menu_note_font = normal;
  ctx._menu_sidebar_font = normal;
  ctx._menu_title_font = bold;
  ctx._menu_value_bold_font = bold;
  ctx._menu_banner_font = bold;
  ctx._menu_sidebar_bold_font = bold;
}

// The members one section defines and others use, made here so that every section has them
// whatever the build order (the appearance-only rebuild included).
void build_shared_members(MenuBuildContext& ctx) {
  ctx.card_bg = colour_or(ctx.colors, "menu_bg", colour_or(ctx.colors, "secondary_bg", "#3C3C3C"));
  ctx._shortcuts_head_font = ctx._menu_label_font;
  core::guarded("_shortcuts_head_font",
                [&] { ctx._shortcuts_head_font = head_font_from(ctx._menu_label_font); });
  ctx._menu_section_bold_font = ctx._menu_value_bold_font;
  core::guarded("_menu_section_bold_font", [&] {
    ctx._menu_section_bold_font = smaller_font(ctx._menu_value_bold_font, SECTION_BOLD_POINTS_LESS);
  });
  ctx._menu_small_font = ctx._menu_label_font;
  core::guarded("_menu_small_font", [&] {
    ctx._menu_small_font = smaller_font(ctx._menu_label_font, SMALL_POINTS_LESS);
  });
}

void run_builder(MenuBuildContext& ctx, const std::string& key) {
  const SectionEntry* entry = section_entry(key);
  if (!entry || !entry->build) return;
  core::guarded("menu section " + key, [&] { entry->build(ctx); });
}

void write_show_timing(double elapsed_ms) {
  std::size_t rewards = 0;
  core::guarded("menu timing", [&] {
    const json r = accounts::cache::account_cache().cached_rewards;
    rewards = r.is_array() ? r.size() : 0;
  });
  core::logging::_timing_log("_show_menu", elapsed_ms, {{"cached_rewards", rewards}});
}

}  // namespace

// ---- context members ----

QPixmap MenuBuildContext::_icon(const std::string& key, bool hover) const {
  return icons ? menu::_icon(*icons, key, hover) : QPixmap();
}
std::optional<std::array<int, 3>> MenuBuildContext::_hex_to_rgb(std::string_view colour) {
  return menu::_hex_to_rgb(colour);
}
std::string MenuBuildContext::_blend_hex(std::string_view a, std::string_view b, double t) {
  return menu::_blend_hex(a, b, t);
}
void MenuBuildContext::_bind_click_recursive(QWidget* widget, std::function<void()> handler) {
  menu::_bind_click_recursive(widget, std::move(handler));
}
void MenuBuildContext::_bind_hover_recursive(QWidget* widget, std::function<void()> on_enter,
                                             std::function<void()> on_leave) {
  menu::_bind_hover_recursive(widget, std::move(on_enter), std::move(on_leave));
}
bool MenuBuildContext::_is_descendant(const QWidget* group, const QWidget* candidate) {
  return menu::_is_descendant(group, candidate);
}
QFrame* MenuBuildContext::_menu_item(QWidget* parent, const QString& text,
                                     const std::string& icon_key, std::function<void()> command,
                                     const MenuItemOptions& options) const {
  return menu::_menu_item(kit, parent, text, icon_key, std::move(command), options);
}
Pill* MenuBuildContext::_pill(QWidget* parent, const QString& text, bool active,
                              std::function<void()> on_click, const std::string& variant,
                              const PillOptions& options) const {
  return menu::_pill(kit, parent, text, active, std::move(on_click), variant, options);
}
QFrame* MenuBuildContext::_make_two_option_toggle_row(
    QWidget* parent, const QString& label, const std::string& icon_key, const QString& left_text,
    const QString& right_text, std::function<bool()> is_left, std::function<void(bool)> choose,
    const ToggleRowOptions& options) const {
  return menu::_make_two_option_toggle_row(kit, parent, label, icon_key, left_text, right_text,
                                           std::move(is_left), std::move(choose), options);
}
void MenuBuildContext::_section_sync() const {
  menu::_section_sync(popup);
}
void MenuBuildContext::_section_width() const {
  menu::_section_width(popup);
}
void MenuBuildContext::_bind_canvas_mousewheel(QAbstractScrollArea* canvas) const {
  menu::_bind_canvas_mousewheel(popup, canvas);
}
void MenuBuildContext::_position_and_show(bool fade, bool take_focus) const {
  menu::_position_and_show(popup, fade, take_focus, prewarm);
}

QFrame* MenuBuildContext::section_frame(const std::string& key) {
  QWidget* host = section_host;
  auto* f = new QFrame(host);
  f->setFrameShape(QFrame::NoFrame);
  f->setObjectName(QString::fromStdString("section_" + key));
  paint(f, colour_or(colors, "secondary_bg", "#3C3C3C"));
  f->hide();
  (*sections)[key] = f;
  return f;
}

// ---- the registry ----

void register_section(const std::string& key, SectionEntry entry) {
  registry()[key] = std::move(entry);
}
void unregister_section(const std::string& key) {
  registry().erase(key);
}
void clear_sections() {
  registry().clear();
}
bool has_section_builder(std::string_view key) {
  const SectionEntry* e = section_entry(key);
  return e && e->build;
}
const SectionEntry* section_entry(std::string_view key) {
  auto it = registry().find(key);
  return it == registry().end() ? nullptr : &it->second;
}

// ---- keys ----

const std::vector<SectionInfo>& SECTION_TABLE() {
  static const std::vector<SectionInfo> t = {
      {"shortcuts", "Shortcuts", "nav_shortcuts", "Shortcuts"},
      {"appearance", "Appearance", "nav_appearance", "Appearance"},
      {"addons", "Features", "nav_addons", "Features"},
      {"rewards", "Rewards", "nav_rewards", "Rewards"},
      {"usage", "Activity", "nav_usage", "Activity"},
      {"account", "Account", "nav_account", "Account"},
      {"help", "Help", "nav_help", "Help"},
      {"about", "About", "nav_about", "About"},
  };
  return t;
}

const std::vector<std::string>& BUILD_ORDER() {
  static const std::vector<std::string> order = {"shortcuts", "addons", "usage", "rewards",
                                                 "account",   "help",   "about"};
  return order;
}

bool has_nav_row(std::string_view key) {
  if (key == "rewards" && !rewards_enabled()) return false;
  return has_section_builder(key);
}

std::string default_section() {
  if (has_nav_row("shortcuts")) return "shortcuts";
  for (const SectionInfo& s : SECTION_TABLE())
    if (has_nav_row(s.key)) return s.key;
  return "";
}

std::string resolve_section(std::string_view request, bool ignore_case) {
  std::string key = ignore_case ? velloq::utils::to_lower_ascii(velloq::utils::trim(request))
                                : velloq::utils::trim(request);
  if (key.empty() || velloq::utils::to_lower_ascii(key) == "overview") return default_section();
  if (velloq::utils::to_lower_ascii(key) == "rewards" && !rewards_enabled())
    return default_section();
  if (!has_section_builder(key)) return default_section();
  return key;
}

QString banner_title(std::string_view key) {
  for (const SectionInfo& s : SECTION_TABLE())
    if (key == s.key) return QString::fromUtf8(s.banner_title);
  return QString();
}

// ---- colours and fonts ----

std::string colour_or(const ColorMap& colors, std::string_view key, std::string_view fallback) {
  auto it = colors.find(key);
  return it != colors.end() ? it->second : std::string(fallback);
}

std::string chrome_colour(const ColorMap& colors) {
  return colour_or(colors, "bg", colour_or(colors, "secondary_bg", "#2E2E2E"));
}

ScrollbarColours menu_scrollbar_colours(const ColorMap& colors) {
  ScrollbarColours s;
  s.base = colour_or(colors, "menu_bg", colour_or(colors, "secondary_bg", "#3C3C3C"));
  s.trough = menu::_blend_hex(s.base, colour_or(colors, "border", ""), 0.15);
  s.thumb = menu::_blend_hex(s.base, colour_or(colors, "secondary_fg", colour_or(colors, "fg", "")),
                             0.12);
  s.active_thumb = menu::_blend_hex(s.base, colour_or(colors, "secondary_fg", ""), 0.2);
  return s;
}

QString menu_scrollbar_style(const ScrollbarColours& s) {
  // A flat trough holding only the thumb: no arrows, no grip, no border of its own.
  return QStringLiteral(
             "QScrollBar:vertical { background: %1; width: %5px; border: 0px solid %4; "
             "margin: 0px; }"
             "QScrollBar::handle:vertical { background: %2; border: none; min-height: 20px; }"
             "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { "
             "background: %3; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; "
             "border: none; background: none; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
      .arg(QString::fromStdString(s.trough), QString::fromStdString(s.thumb),
           QString::fromStdString(s.active_thumb), QString::fromStdString(s.base))
      .arg(SCROLLBAR_WIDTH);
}

QFont head_font_from(const QFont& label_font) {
  QFont f(label_font);
  f.setBold(true);
  return f;
}

QFont smaller_font(const QFont& font, int points_less) {
  QFont f(font);
  const int points = font.pointSize();
  if (points <= 0) return f;
  f.setPointSize(std::max(MIN_FONT_POINTS, points - points_less));
  return f;
}

// ---- the pass ----

void build_menu(MenuWindow* existing, const ShowMenuOptions& options,
                std::shared_ptr<const toolbar::MenuIcons> icons) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
  };
  QWidget* root = core::root_window();
  auto ctx = std::make_shared<MenuBuildContext>();
  ctx->colors = velloq::theme::get_colors();
  ctx->icons = icons ? std::move(icons) : std::make_shared<const toolbar::MenuIcons>();
  ctx->start_section = options.start_section;
  ctx->force_refresh = options.force_refresh;
  ctx->prewarm = options.prewarm;
  ctx->show_loading = options.show_loading;
  ctx->repair = options.repair;
  const std::weak_ptr<MenuBuildContext> weak = ctx;

  MenuWindow* win = existing;
  const bool fresh = win == nullptr;
  Published before;
  try {
    // The window itself, on the first build only: a child of the root window, borderless,
    // always on top, transparent.
    if (!win) {
      win = new MenuWindow(root, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      win->setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
      win->setAttribute(Qt::WA_DeleteOnClose, false);
      velloq::ui::fade::set_window_alpha(win, 0.0);
      menu_refs().HAMBURGER_POPUP = win;
    } else {
      before = save_published(win);
    }
    ctx->popup = win;
    const QPointer<MenuWindow> win_ref(win);
    const std::string chrome = chrome_colour(ctx->colors);
    win->_menu_chrome_colour = qcolour(chrome);
    win->_menu_border_colour = qcolour(colour_or(ctx->colors, "border", "#4A4A4A"));
    win->update();
    win->_drag_active = false;
    win->_drag_dx = 0;
    win->_drag_dy = 0;

    // A rebuild into a window that shows content makes the new content unplaced, so the old
    // stays on screen and working until the swap.
    ctx->old_container = win->_hamburger_container;
    ctx->buffered = options.force_refresh && ctx->old_container;
    auto* container = plain_frame(win, chrome);
    container->setObjectName("_hamburger_container");
    new ContextHolder(container, ctx);
    ctx->container = container;
    if (ctx->buffered) {
      container->hide();
    } else {
      win->_hamburger_container = container;
      win->_menu_container = container;
      container->setGeometry(container_rect(win->size()));
      container->show();
    }
    auto* outer_col = column_layout(container);
    // A section that could not be shown asks for a rebuild of its own, which replaces this
    // pass's content (and shows the window) before this pass ends: this pass then stops.
    const QPointer<QFrame> own_container = container;
    const auto superseded = [&] {
      if (!win_ref) return true;
      const bool replaced = ctx->buffered ? win->_hamburger_container != ctx->old_container
                                          : win->_hamburger_container != own_container;
      if (replaced && own_container) own_container->deleteLater();
      return replaced;
    };

    ctx->_close_hamburger_popup = [win_ref] { menu::_close_hamburger_popup(win_ref.data()); };
    build_fonts(*ctx);
    ctx->sidebar_bg = chrome;
    win->_menu_sidebar_bg = chrome;

    // Header and Escape.
    core::guarded("menu header",
                  [&] { outer_col->addWidget(build_header(ctx, container, chrome)); });
    core::guarded("menu escape", [&] {
      auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), container);
      esc->setContext(Qt::WindowShortcut);
      QObject::connect(esc, &QShortcut::activated, container, [weak, win_ref] {
        // A second shortcut on Escape would make both ambiguous: a part that wants Escape
        // first (the Features detail panel) runs here, before the menu hides.
        if (win_ref && win_ref->_escape_first) {
          const auto first = win_ref->_escape_first;
          core::guarded("menu escape first", first);
        }
        if (auto c = weak.lock(); c && c->_close_hamburger_popup)
          core::guarded("menu escape close", c->_close_hamburger_popup);
      });
    });
    // Outside-click closing, once per window.
    if (!win->_outside_close_flag)
      core::guarded("menu outside click", [&] { _setup_outside_click(win); });

    // Body: sidebar, its divider and the content.
    auto* body = plain_frame(container, chrome);
    body->setObjectName("_menu_body");
    auto* body_row = row_layout(body);
    outer_col->addWidget(body, 1);
    win->_menu_body = body;
    auto* sidebar = plain_frame(body, chrome);
    sidebar->setObjectName("_menu_sidebar");
    sidebar->setFixedWidth(SIDEBAR_WIDTH);
    column_layout(sidebar);
    body_row->addWidget(sidebar);
    ctx->sidebar = sidebar;
    win->_menu_sidebar = sidebar;
    auto* divider = plain_frame(body, colour_or(ctx->colors, "border", "#4A4A4A"));
    divider->setObjectName("_menu_sidebar_divider");
    divider->setFixedWidth(1);
    body_row->addWidget(divider);
    win->_menu_sidebar_divider = divider;
    auto* content = plain_frame(body, colour_or(ctx->colors, "secondary_bg", "#3C3C3C"));
    content->setObjectName("_menu_content");
    body_row->addWidget(content, 1);
    win->_menu_content = content;
    core::guarded("menu content", [&] { build_content(ctx, content); });

    // The maps of this build, published on the window with the switcher.
    ctx->sections = std::make_shared<SectionMap>();
    win->_menu_sections = ctx->sections;
    ctx->_show_section = [weak](const std::string& key) {
      auto c = weak.lock();
      return c ? _show_section(c, key) : false;
    };
    win->_navigate_to_section = ctx->_show_section;

    build_sidebar_rows(ctx);

    std::string requested =
        velloq::utils::to_lower_ascii(velloq::utils::trim(options.start_section));
    if (requested.empty()) requested = "overview";
    ctx->appearance_only = options.force_refresh && resolve_section(requested) == "appearance" &&
                           !win->_menu_needs_full_rebuild;

    build_shared_members(*ctx);
    menu_refs().ACTIVE_MENU = win;
    ACTIVE_MENU_INDICES().clear();
    for (const auto& item : registry())
      if (item.second.provide)
        core::guarded("menu section members " + item.first, [&] { item.second.provide(*ctx); });

    if (!ctx->appearance_only) {
      ctx->_overview_value_font = ctx->_menu_value_bold_font;
      ctx->_overview_small_font = ctx->_menu_value_font;
      core::guarded("_overview_small_font",
                    [&] { ctx->_overview_small_font.setPointSize(OVERVIEW_SMALL_POINTS); });
    }

    ctx->kit.colors = ctx->colors;
    ctx->kit._menu_label_font = ctx->_menu_label_font;
    ctx->kit._menu_helper_font = ctx->_menu_helper_font;
    ctx->kit._menu_value_bold_font = ctx->_menu_value_bold_font;
    ctx->kit._icon = [weak](const std::string& key, bool hover) {
      auto c = weak.lock();
      return c ? c->_icon(key, hover) : QPixmap();
    };
    ctx->kit._close_hamburger_popup = ctx->_close_hamburger_popup;
    if (has_section_builder("appearance"))
      ctx->_build_section_appearance = [weak] {
        if (auto c = weak.lock()) run_builder(*c, "appearance");
      };

    // The appearance-only rebuild: the new shell holds only Appearance, so the next opening
    // on any other section rebuilds in full.
    if (ctx->appearance_only) {
      win->_menu_needs_full_rebuild = true;
      run_builder(*ctx, "appearance");
      win->_active_section = "appearance";
      ctx->finishing = true;
      core::guarded("menu show appearance", [&] { _show_section(ctx, "appearance"); });
      ctx->finishing = false;
      if (superseded()) return;
      _commit_buffered_rebuild(*ctx);
      win->_menu_build = ctx;
      if (!options.prewarm) show_placed(win, false, false, false);
      core::logging::_timing_log("_show_menu.fast_refresh", elapsed_ms(),
                                 {{"section", "appearance"}});
      return;
    }

    for (const std::string& key : BUILD_ORDER()) run_builder(*ctx, key);

    // The section to show.
    std::string wanted = velloq::utils::trim(options.start_section);
    if (wanted.empty() || velloq::utils::to_lower_ascii(wanted) == "overview")
      wanted = default_section();
    if (wanted == "appearance" && has_section_builder("appearance") &&
        !ctx->sections->count("appearance"))
      run_builder(*ctx, "appearance");
    if (!ctx->sections->count(wanted) || resolve_section(wanted, false) != wanted)
      wanted = default_section();
    win->_active_section = wanted;
    ctx->finishing = true;
    core::guarded("menu show start section", [&] { _show_section(ctx, wanted); });
    ctx->finishing = false;
    if (superseded()) return;
    if (rewards_enabled() && win->_load_quests_async)
      if (core::App* a = core::current())
        a->after(0, [win_ref] {
          if (win_ref && win_ref->_load_quests_async)
            core::guarded("_load_quests_async", [&] { win_ref->_load_quests_async(true); });
        });

    _commit_buffered_rebuild(*ctx);
    win->_menu_build = ctx;
    win->_menu_built_theme = current_theme_name();
    win->_menu_needs_full_rebuild = false;

    finish_build_show(win, options, fresh);
    if (!options.prewarm) write_show_timing(elapsed_ms());
  } catch (const std::exception& e) {
    log().error(std::string("Error displaying hamburger popup: ") + e.what());
    if (ctx->buffered && win) {
      // The previous content keeps showing.
      if (ctx->container) ctx->container->deleteLater();
      restore_published(win, before);
    }
    write_show_timing(elapsed_ms());
  }
}

}  // namespace menu
