#include "rewards/section.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/process_state.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_parts.h"
#include "menu/switcher.h"
#include "rewards/coin.h"
#include "rewards/section_util.h"
#include "toolbar/toolbar.h"
#include "velloq/fonts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace rewards {

namespace {

namespace cache = accounts::cache;
using menu::MenuBuildContext;
using menu::MenuWindow;

constexpr int TAB_SIDE = 10;
constexpr int HELP_GAP = 8;
constexpr int SEPARATOR_SIDE = 8;
constexpr int SEPARATOR_ABOVE = 22;
constexpr int TAB_TOP = 4;
constexpr int TAB_SYNC_MS = 150;
constexpr int PROGRESS_RESYNC_MS = 80;
constexpr const char* AMBER_HEX = "#F59E0B";
constexpr const char* GREEN = "#22C55E";
constexpr int COIN_PILL = 18;

QFont font_or(const std::function<QFont()>& make, const QFont& fallback) {
  return core::guarded("rewards font", make).value_or(fallback);
}

}  // namespace

// ---- colours ----

RwPalette rw_palette(const velloq::theme::ColorMap& c) {
  RwPalette p;
  const auto get = [&](const char* key, const std::string& fallback) {
    return menu::colour_or(c, key, fallback);
  };
  p.separator = get("border", "#3A3A3A");
  p.section_bg = get("secondary_bg", "#3C3C3C");
  p.card = get("menu_bg", p.section_bg);
  p.accent = get("accent", "#51A2FF");
  p.muted = get("secondary_fg", "#99A1AF");
  p.fg = get("fg", "#EAEAEA");
  p.deep = get("bg", "#2E2E2E");
  p.hover = get("hover_bg", "#454545");
  p.tab_on_bg = get("switch_on_bg", get("accent", "#4C9CF6"));
  p.tab_on_fg = get("switch_on_fg", get("accent_fg", "#FFFFFF"));
  p.tab_bg = get("switch_bg", get("secondary_bg", "#666C74"));
  p.tab_fg = get("switch_fg", get("fg", "#E3E8EE"));
  return p;
}

// ---- the widget kit ----

QPushButton* _rw_pill_btn(QWidget* parent, const QString& text, const std::string& variant,
                          std::function<void()> action, const std::string& state, const QFont& font,
                          const std::string& accent) {
  std::string fill = accent;
  if (variant == "success") fill = GREEN;
  if (variant == "neutral") fill = "#374151";
  auto* b = flat_button(parent, text, fill, "#FFFFFF", fill, font, 10, 4);
  if (action)
    QObject::connect(b, &QPushButton::clicked, b,
                     [action] { core::guarded("rewards button", action); });
  b->setEnabled(state != "disabled");
  return b;
}

void _rw_hover_btn(QPushButton* button, const std::optional<std::string>& hover) {
  if (!button) return;
  const std::string fill = button->property("rw_fill").toString().toStdString();
  const std::string h = hover ? *hover : MenuBuildContext::_blend_hex(fill, "#FFFFFF", 0.18);
  button->setProperty("rw_hover", QString::fromStdString(h));
  restyle_button(button);
}

void _rw_attach_tooltip(MenuWindow* win, QWidget* widget, const QString& text) {
  core::guarded("_rw_attach_tooltip", [&] {
    if (!widget) return;
    // Entering a descendant keeps the pointer inside the widget in Qt's terms, so the widget's
    // own enter and leave serve the descendants as well.
    // A tooltip is a plain QObject to Qt's meta-object system (it declares no meta-object of its
    // own), so findChild would hand back any child object: the earlier tooltip is found by its
    // C++ type.
    for (QObject* child : widget->children())
      if (auto* earlier = dynamic_cast<velloq::ui::tooltip::ToolTip*>(child))
        earlier->deleteLater();
    auto* tip = new velloq::ui::tooltip::ToolTip(widget, text, 350);
    if (win) win->_rw_tooltips.emplace_back(tip);
  });
}

QLabel* _rw_coin_lbl(QWidget* parent, const std::string& background, int size,
                     const QFont& fallback_font) {
  auto* l = new QLabel(parent);
  std::optional<QPixmap> pix;
  core::guarded("coin icon", [&] { pix = _rw_mk_coin_ph(toolbar::icons_dir(), size); });
  if (pix && !pix->isNull()) {
    l->setPixmap(*pix);
    style_label(l, "", background);
  } else {
    l->setText(QString::fromUtf8(COIN_EMOJI));
    l->setFont(fallback_font);
    style_label(l, AMBER_HEX, background);
  }
  l->setObjectName("rw_coin");
  return l;
}

Accordion _rw_accordion(QWidget* parent, const RwPalette& pal, const QFont& bold_font,
                        const QString& title, const QString& emoji, int count, bool open_at_first,
                        std::function<void()> on_toggle) {
  Accordion a;
  auto* col = column_of(parent);
  col->addWidget(line(parent, pal.separator));
  auto* header = frame(parent, pal.section_bg);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 13, 16, 13);
  row->addWidget(label(header, emoji.isEmpty() ? title : emoji + "  " + title, bold_font, pal.fg,
                       pal.section_bg));
  auto* badge = label(header, QString(), bold_font, "#FFFFFF", pal.accent);
  badge->setContentsMargins(5, 1, 5, 1);
  row->addWidget(badge);
  row->addStretch(1);
  auto* chevron = label(header, QString(), bold_font, pal.muted, pal.section_bg);
  row->addWidget(chevron);
  col->addWidget(header);
  auto* body = frame(parent, pal.section_bg);
  auto* body_col = new QVBoxLayout(body);
  body_col->setContentsMargins(16, 0, 16, 12);
  col->addWidget(body);
  a.body = body;
  a.open = std::make_shared<bool>(open_at_first);
  const QPointer<QFrame> body_ref(body);
  const QPointer<QLabel> chevron_ref(chevron);
  const auto show = [body_ref, chevron_ref, open = a.open] {
    if (body_ref) body_ref->setVisible(*open);
    if (chevron_ref) chevron_ref->setText(*open ? QStringLiteral("▲") : QStringLiteral("▼"));
  };
  show();
  a.toggle = [show, open = a.open, on_toggle] {
    *open = !*open;
    show();
    if (on_toggle) on_toggle();
  };
  const QPointer<QLabel> badge_ref(badge);
  a.set_badge = [badge_ref](int n) {
    if (!badge_ref) return;
    badge_ref->setText(QString::number(n));
    badge_ref->setVisible(n > 0);
  };
  a.set_badge(count);
  // The header's frames and the chevron toggle; its text labels do not.
  on_press(header, a.toggle);
  on_press(chevron, a.toggle);
  return a;
}

QFrame* _rw_progress_bar(QWidget* parent, double fraction, const std::string& track,
                         const std::string& fill, int height, const std::string& accent) {
  auto* holder = frame(parent, "");
  auto* col = new QVBoxLayout(holder);
  col->setContentsMargins(0, 4, 0, 0);
  auto* bar = new ProgressTrack(holder, std::clamp(fraction, 0.0, 1.0),
                                QColor(QString::fromStdString(track)),
                                QColor(QString::fromStdString(fill.empty() ? accent : fill)));
  bar->setFixedHeight(height);
  col->addWidget(bar);
  return holder;
}

std::pair<QFrame*, QFrame*> _rw_card(QWidget* parent, const RwPalette& pal, int gap_below) {
  auto* outer = frame(parent, pal.card);
  outer->setObjectName("rw_card");
  outer->setStyleSheet(
      QString("QFrame#rw_card{background:%1;border:1px solid %2;}")
          .arg(QString::fromStdString(pal.card), QString::fromStdString(pal.separator)));
  auto* col = new QVBoxLayout(outer);
  col->setContentsMargins(12, 10, 12, 10);
  auto* inner = frame(outer, pal.card);
  col->addWidget(inner);
  if (auto* pcol = column_of(parent)) {
    pcol->addWidget(outer);
    pcol->addSpacing(gap_below);
  }
  return {outer, inner};
}

// ---- the section ----

template <class F>
void RewardsSection::on_ui(F&& fn) const {
  if (core::App* a = core::current()) a->ui_post(std::forward<F>(fn));
}

bool RewardsSection::start_worker(const char* name, std::function<void()> body) const {
  core::App* a = core::current();
  return a && a->workers().start(name, std::move(body));
}

core::TaskId RewardsSection::after(int ms, std::function<void()> fn) const {
  core::App* a = core::current();
  if (!a) return 0;
  std::weak_ptr<const RewardsSection> weak = weak_from_this();
  return a->after(ms, [weak, fn = std::move(fn)] {
    if (auto s = weak.lock(); s && s->win_) core::guarded("rewards timer", fn);
  });
}

bool RewardsSection::rewards_active() const {
  return win_ && velloq::utils::lower_trimmed(win_->_active_section) == REWARDS_KEY;
}

FigureSources RewardsSection::figure_sources() const {
  FigureSources s;
  const cache::AccountDataCache c = cache::account_cache();
  s.cached_credits = c.cached_credits;
  s.cached_total_credits_earned = c.cached_total_credits_earned;
  s.cached_reward_credits_balance = c.cached_reward_credits_balance;
  if (core::App* a = core::current())
    a->with_settings([&](const json& st) {
      s.settings_credits = st.value("credits", json());
      s.settings_total_credits_earned_present = st.contains("total_credits_earned");
      s.settings_total_credits_earned = st.value("total_credits_earned", json());
      s.settings_reward_credits_balance = st.value("reward_credits_balance", json());
    });
  return s;
}

std::shared_ptr<RewardsSection> RewardsSection::build(MenuBuildContext& ctx) {
  std::shared_ptr<RewardsSection> s(new RewardsSection());
  MenuWindow* win = ctx.popup;
  s->win_ = win;
  s->colors_ = ctx.colors;
  s->kit_ = ctx.kit;
  s->pal_ = rw_palette(ctx.colors);
  s->label_ = ctx._menu_label_font;
  s->app_bold_ =
      velloq::fonts::shared_font("FONT_BOLD").value_or(velloq::fonts::window_font(12, true));
  s->bold_ = font_or([&] { return menu::smaller_font(s->app_bold_, 3); }, s->app_bold_);
  if (s->bold_.pointSize() < 8) s->bold_.setPointSize(8);
  s->small_ =
      font_or([&] { return menu::smaller_font(ctx._menu_label_font, 2); }, ctx._menu_label_font);
  if (s->small_.pointSize() < 8) s->small_.setPointSize(8);
  s->desc_ = s->small_;

  // The section frame on the section background.
  QFrame* frame_widget = ctx.section_frame(REWARDS_KEY);
  s->frame_ = frame_widget;
  paint_bg(frame_widget, s->pal_.section_bg);
  new menu::sections::parts::SectionHolder<RewardsSection>(frame_widget, s, "rewards_section");
  auto* col = new QVBoxLayout(frame_widget);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  s->build_tab_bar(frame_widget);

  // The separator under the tab bar.
  col->addSpacing(SEPARATOR_ABOVE);
  auto* sep_row = new QHBoxLayout;
  sep_row->setContentsMargins(SEPARATOR_SIDE, 0, SEPARATOR_SIDE, 1);
  sep_row->addWidget(line(frame_widget, s->pal_.separator));
  col->addLayout(sep_row);

  // The content host with one frame per tab, and the invite view beside them.
  auto* host = frame(frame_widget, s->pal_.section_bg);
  host->setObjectName("rw_content_host");
  col->addWidget(host);
  auto* host_col = new QVBoxLayout(host);
  host_col->setContentsMargins(0, 0, 0, 0);
  s->content_ = frame(host, s->pal_.section_bg);
  host_col->addWidget(s->content_);
  auto* content_col = new QVBoxLayout(s->content_);
  content_col->setContentsMargins(0, 0, 0, 0);
  watch_resize(s->content_, [weak = std::weak_ptr<RewardsSection>(s)] {
    if (auto sec = weak.lock()) sec->_rw_inner_sync();
  });
  for (std::size_t i = 0; i < RW_TABS.size(); ++i) {
    auto* tab = frame(s->content_, s->pal_.section_bg);
    tab->setObjectName(
        QString::fromStdString("rw_tab_" + velloq::utils::to_lower_ascii(RW_TABS[i])));
    auto* tcol = new QVBoxLayout(tab);
    tcol->setContentsMargins(TAB_SIDE, TAB_TOP, TAB_SIDE, 0);
    tcol->setSpacing(0);
    tab->hide();
    content_col->addWidget(tab);
    s->tabs_.emplace_back(tab);
  }

  const std::weak_ptr<RewardsSection> weak = s;
  const auto op = [weak](void (RewardsSection::*member)()) {
    return std::function<void()>([weak, member] {
      if (auto sec = weak.lock()) ((*sec).*member)();
    });
  };

  // Missions: the streak card; the Guide.
  core::guarded("rewards progress", [&] { s->_rw_render_progress(); });
  menu::ACTIVE_MENU_INDICES()["rewards_progress_refresh"] =
      op(&RewardsSection::_rw_render_progress_and_bind);
  menu::ACTIVE_MENU_INDICES()["rewards_balance_refresh"] = op(&RewardsSection::_rw_render_balance);
  core::guarded("rewards guide", [&] { s->_rw_render_guide(); });
  menu::ACTIVE_MENU_INDICES()["rewards_guide_refresh"] = op(&RewardsSection::_rw_render_guide);

  // Quests: the Limited Time frame and the loader.
  s->quests_host_ = frame(s->tabs_[1], s->pal_.section_bg);
  s->quests_host_->setObjectName("rw_quests_host");
  column_of(s->tabs_[1])->addWidget(s->quests_host_);
  new QVBoxLayout(s->quests_host_);
  column_of(s->quests_host_)->setContentsMargins(0, 0, 0, 0);
  if (win) {
    if (core::ProcessState::rewards_enabled())
      win->_load_quests_async = [weak](bool silent) {
        if (auto sec = weak.lock()) sec->_rw_load_quests_async(silent);
      };
    else
      win->_load_quests_async = [](bool) {};
    win->_rw_resync_section = [weak](int delay) {
      if (auto sec = weak.lock()) sec->_rw_resync_section(delay);
    };
    win->_rw_force_top = [weak](std::optional<int> delay) {
      if (auto sec = weak.lock()) sec->_rw_force_top(delay.value_or(0));
    };
  }

  // Perks: the strip, the spin button and its details, later the store.
  core::guarded("rewards spin", [&] { s->build_perks_tab(); });
  menu::ACTIVE_MENU_INDICES()["spin_state_refresh"] = op(&RewardsSection::_rw_update_spin_state);

  // The invite view.
  core::guarded("rewards invite view", [&] { s->build_invite_view(); });
  if (win)
    win->_ensure_referral_link_loaded = [weak] {
      if (auto sec = weak.lock()) sec->_ensure_referral_link_loaded();
    };

  core::guarded("rewards perks", [&] { s->_rw_render_perks(); });
  s->_rw_switch_tab(0);
  return s;
}

// ---- the tab bar ----

void RewardsSection::build_tab_bar(QWidget* parent) {
  auto* bar = frame(parent, pal_.section_bg);
  bar->setObjectName("rw_tab_bar");
  column_of(parent)->addWidget(bar);
  auto* grid = new QGridLayout(bar);
  grid->setContentsMargins(TAB_SIDE, 1, TAB_SIDE, 1);
  grid->setHorizontalSpacing(0);
  tab_pills_ = frame(bar, pal_.section_bg);
  new QHBoxLayout(tab_pills_);
  tab_pills_->layout()->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(tab_pills_, 0, 0);
  grid->setColumnStretch(0, 1);
  balance_host_ = frame(bar, pal_.section_bg);
  balance_host_->setObjectName("rw_balance_host");
  new QHBoxLayout(balance_host_);
  balance_host_->layout()->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(balance_host_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
  auto* help_frame = frame(bar, pal_.section_bg);
  auto* help_row = new QHBoxLayout(help_frame);
  help_row->setContentsMargins(HELP_GAP, 0, 0, 0);
  help_ = label(help_frame, QStringLiteral("?"), bold_, pal_.tab_fg, pal_.tab_bg);
  help_->setObjectName("rw_help");
  help_->setContentsMargins(8, 2, 8, 2);
  help_->setCursor(Qt::PointingHandCursor);
  help_row->addWidget(help_);
  grid->addWidget(help_frame, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  const QPointer<QLabel> help_ref(help_);
  on_hover(
      help_,
      [help_ref, pal = pal_] {
        if (help_ref) style_label(help_ref, pal.tab_on_fg, pal.tab_on_bg);
      },
      [help_ref, pal = pal_] {
        if (help_ref) style_label(help_ref, pal.tab_fg, pal.tab_bg);
      });
  on_press(help_, [weak] {
    if (auto s = weak.lock()) s->_rw_open_guide_tab();
  });
  _rw_attach_tooltip(win_, help_, QStringLiteral("How Rewards works"));
  _rw_render_tabs();
  core::guarded("rewards balance", [&] { _rw_render_balance(); });
}

QString RewardsSection::_rw_tab_text(std::size_t idx) const {
  const QString name = QString::fromStdString(RW_TABS.at(idx));
  if (RW_TABS[idx] == "Quests" && quest_badge_ > 0)
    return name + QStringLiteral(" [") + QString::number(quest_badge_) + "]";
  return name;
}

std::vector<QString> RewardsSection::tab_captions() const {
  std::vector<QString> out;
  if (!tab_pills_) return out;
  for (auto* p : tab_pills_->findChildren<menu::Pill*>()) out.push_back(p->text());
  return out;
}

QFrame* RewardsSection::tab_frame(int idx) const {
  return idx >= 0 && static_cast<std::size_t>(idx) < tabs_.size()
             ? tabs_[static_cast<std::size_t>(idx)].data()
             : nullptr;
}

void RewardsSection::_rw_render_tabs() {
  if (!tab_pills_) return;
  clear_children(tab_pills_);
  menu::KitContext kit = kit_;
  kit.colors = colors_;
  kit._menu_label_font = label_;
  auto* row = qobject_cast<QHBoxLayout*>(tab_pills_->layout());
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  for (std::size_t i = 0; i < RW_TABS.size(); ++i) {
    menu::PillOptions o;
    o.compact = true;
    o.font_override = label_;
    auto* pill = menu::_pill(
        kit, tab_pills_, _rw_tab_text(i), static_cast<int>(i) == active_tab_,
        [weak, i] {
          if (auto s = weak.lock()) s->_rw_switch_tab(static_cast<int>(i));
        },
        "toggle", o);
    pill->setObjectName(QString::fromStdString("rw_tab_pill_" + std::to_string(i)));
    row->addWidget(pill);
    row->addSpacing(10);
  }
  row->addStretch(1);
  reveal_children(tab_pills_);
}

void RewardsSection::_rw_switch_tab(int idx) {
  if (idx < 0 || static_cast<std::size_t>(idx) >= tabs_.size()) return;
  active_tab_ = idx;
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i]) tabs_[i]->setVisible(static_cast<int>(i) == idx);
  _rw_render_tabs();
  if (win_ && win_->_menu_section_canvas)
    win_->_menu_section_canvas->verticalScrollBar()->setValue(0);
  _rw_inner_sync();
  after(TAB_SYNC_MS, [this] { _rw_inner_sync(); });
  if (core::App* a = core::current()) {
    const QPointer<MenuWindow> w = win_;
    a->scheduler().idle([w] {
      if (w) menu::_section_sync(w);
    });
  }
}

void RewardsSection::_rw_open_guide_tab() {
  const auto it = std::find(RW_TABS.begin(), RW_TABS.end(), "Guide");
  _rw_switch_tab(it == RW_TABS.end() ? 0 : static_cast<int>(it - RW_TABS.begin()));
}

void RewardsSection::_rw_resync_section(int delay_ms) {
  core::guarded("_rw_resync_section", [&] {
    if (!win_) return;
    win_->_section_sync_last.reset();
    const QPointer<MenuWindow> w = win_;
    if (core::App* a = core::current())
      a->scheduler().idle([w] {
        if (w) menu::_section_sync(w);
      });
    if (delay_ms > 0)
      after(delay_ms, [w] {
        if (w) menu::_section_sync(w);
      });
  });
}

void RewardsSection::_rw_force_top(int delay_ms) {
  const QPointer<MenuWindow> w = win_;
  const auto top = [w] {
    core::guarded("_rw_force_top", [&] {
      if (!w) return;
      menu::_section_width(w);
      menu::_section_sync(w);
      if (w->_menu_section_canvas) w->_menu_section_canvas->verticalScrollBar()->setValue(0);
    });
  };
  if (delay_ms > 0)
    after(delay_ms, top);
  else
    top();
}

void RewardsSection::_rw_inner_sync() {
  const QPointer<MenuWindow> w = win_;
  if (core::App* a = core::current())
    a->scheduler().idle([w] {
      if (w) core::guarded("_rw_inner_sync", [&] { menu::_section_sync(w); });
    });
}

// ---- the balance pill ----

void RewardsSection::_rw_render_balance() {
  if (!balance_host_) return;
  const FigureSources src = figure_sources();
  const json milestones = cache::account_cache().cached_level_milestones;
  const std::string key = balance_state_key(src, milestones);
  const void* host_id = balance_host_.data();
  if (key == balance_state_key_ && host_id == balance_host_id_ && has_children(balance_host_))
    return;
  balance_state_key_ = key;
  balance_host_id_ = host_id;
  clear_children(balance_host_);
  auto* host_row = qobject_cast<QHBoxLayout*>(balance_host_->layout());
  auto* pill = frame(balance_host_, pal_.deep);
  pill->setObjectName("rw_balance_pill");
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(6, 2, 0, 0);
  outer->addWidget(pill);
  host_row->addLayout(outer);
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(8, 2, 10, 2);
  row->setSpacing(0);
  const Level lv = _rw_compute_level(json(pill_xp(src)));
  balance_xp_ = label(pill, QString("%1 / %2 XP").arg(lv.xp).arg(lv.next_threshold),
                      QFont("Arial", 9), pal_.muted, pal_.deep);
  balance_xp_->setObjectName("rw_balance_xp");
  row->addWidget(balance_xp_);
  _rw_attach_tooltip(
      win_, balance_xp_,
      QStringLiteral("XP is based on the lifetime total of Reward Credits (RC) you have "
                     "earned -- it never decreases.\nSpending RC on enhancements or "
                     "perks does NOT reduce your XP or level.\nOnly earned RC (quests, "
                     "daily rewards, spins) count toward XP progression."));
  row->addSpacing(8);
  auto* bar = new QFrame(pill);
  bar->setFixedWidth(1);
  paint_bg(bar, pal_.separator);
  row->addWidget(bar);
  row->addSpacing(8);
  QLabel* coin = _rw_coin_lbl(pill, pal_.deep, COIN_PILL, small_);
  row->addWidget(coin);
  row->addSpacing(4);
  QFont rc_font = app_bold_;
  rc_font.setPointSize(std::max(12, app_bold_.pointSize() + 1));
  balance_rc_ = label(pill, QString::number(pill_rc(src)), rc_font, AMBER_HEX, pal_.deep);
  balance_rc_->setObjectName("rw_balance_rc");
  row->addWidget(balance_rc_);
  const QString rc_tip = QStringLiteral(
      "Spendable Reward Credits (RC). Use for AI enhancements and Perks.\nThis balance decreases "
      "when you spend RC -- unlike XP which only ever goes up.");
  _rw_attach_tooltip(win_, coin, rc_tip);
  _rw_attach_tooltip(win_, balance_rc_, rc_tip);
  reveal_children(balance_host_);
}

QString RewardsSection::balance_xp_text() const {
  return balance_xp_ ? balance_xp_->text() : QString();
}

QString RewardsSection::balance_rc_text() const {
  return balance_rc_ ? balance_rc_->text() : QString();
}

// ---- the streak card ----

void RewardsSection::_rw_render_progress() {
  QFrame* tab = tab_frame(0);
  if (!tab) return;
  clear_children(tab);
  streak_cells_.clear();
  StreakInputs in;
  in.usage_rows = cache::account_cache().cached_usage;
  core::App* a = core::current();
  if (a)
    a->with_settings([&](const json& s) {
      in.last_enhance_date = s.value("last_enhance_date", json("")).is_string()
                                 ? s.value("last_enhance_date", std::string())
                                 : std::string();
      in.streak_days = s.value("streak_days", json());
      in.best_streak_days = s.value("best_streak_days", json());
      in.week_active = s.value("week_active", json());
      in.best_login_streak =
          velloq::utils::whole_number(s.value("best_login_streak", json(0))).value_or(0);
    });
  if (const std::string local = local_last_enhance_date(); !local.empty())
    in.last_enhance_date = local;
  const DayClock clock = day_clock();
  const Streak st = _rw_compute_streak(in, clock);
  if (st.best_login_streak && a)
    a->with_settings([&](json& s) { s["best_login_streak"] = *st.best_login_streak; });

  auto* tcol = column_of(tab);
  auto* card = frame(tab, pal_.card);
  card->setObjectName("rw_streak_card");
  auto* card_pad = new QHBoxLayout;
  card_pad->setContentsMargins(2, 0, 2, 0);
  card_pad->addWidget(card);
  tcol->addLayout(card_pad);
  auto* inner_col = new QVBoxLayout(card);
  inner_col->setContentsMargins(10, 10, 10, 6);
  inner_col->setSpacing(0);
  auto* top = new QHBoxLayout;
  QFont flame("Segoe UI Emoji", 18);
  top->addWidget(label(card, QStringLiteral("🔥"), flame, "#FFFFFF", pal_.card));
  QFont big = app_bold_;
  big.setPointSize(std::max(12, app_bold_.pointSize() + 2));
  auto* title = label(card, QString("%1 Day Streak").arg(st.streak), big, pal_.fg, pal_.card);
  title->setObjectName("rw_streak_title");
  top->addWidget(title);
  top->addStretch(1);
  QFont best_font = app_bold_;
  best_font.setPointSize(std::max(11, app_bold_.pointSize() + 1));
  top->addWidget(
      label(card, QString("Best: %1 days").arg(st.best), best_font, pal_.muted, pal_.card));
  inner_col->addLayout(top);
  inner_col->addSpacing(14);
  auto* week = new QGridLayout;
  week->setHorizontalSpacing(4);
  const Date today = clock.today();
  for (int i = 0; i < 7; ++i) {
    const Date d = add_days(today, i - 6);
    const bool is_today = i == st.today_index;
    week->setColumnStretch(i, 1);
    week->addWidget(label(card, QString::fromUtf8(weekday_name(d)), desc_,
                          is_today ? pal_.fg : pal_.muted, pal_.card),
                    0, i, Qt::AlignHCenter);
    // The day's cell: its fill and border, and its texts centred on it.
    const bool active = st.week[static_cast<std::size_t>(i)];
    std::string fill = pal_.deep, border = "#2D3748";
    int height = 48;
    if (active) {
      fill = "#16A34A";
      border = "#22C55E";
      height = is_today ? 58 : 55;
    } else if (is_today) {
      fill = pal_.hover;
      border = pal_.accent;
      height = 58;
    }
    auto* cell = new QFrame(card);
    cell->setObjectName(QString("rw_day_%1").arg(i));
    cell->setFixedHeight(height);
    cell->setStyleSheet(QString("QFrame#rw_day_%1{background:%2;border:1px solid %3;}")
                            .arg(i)
                            .arg(QString::fromStdString(fill), QString::fromStdString(border)));
    auto* ccol = new QVBoxLayout(cell);
    ccol->setContentsMargins(1, 1, 1, 1);
    ccol->setSpacing(0);
    const auto centred = [&](const QString& text, const QFont& f, const std::string& fg) {
      auto* l = label(cell, text, f, fg, "");
      l->setAlignment(Qt::AlignCenter);
      ccol->addWidget(l);
    };
    QString shown;
    if (active) {
      // The flame at about 30 % of the height, the reward at about 72 %.
      ccol->addStretch(1);
      centred(QStringLiteral("🔥"), QFont("Segoe UI Emoji", 12), "#FFFFFF");
      ccol->addStretch(1);
      centred(QStringLiteral("+5 RC"), desc_, "#FFFFFF");
      ccol->addStretch(1);
      shown = QStringLiteral("🔥 +5 RC");
    } else if (is_today) {
      centred(QStringLiteral("Today"), desc_, pal_.accent);
      shown = QStringLiteral("Today");
    } else {
      centred(QStringLiteral("·"), QFont("Arial", 14), "#3D4B5C");
      shown = QStringLiteral("·");
    }
    week->addWidget(cell, 1, i, Qt::AlignTop);
    streak_cells_.push_back(shown);
  }
  week->setVerticalSpacing(3);
  inner_col->addLayout(week);
  tcol->addSpacing(8);
  daily_host_ = frame(tab, pal_.section_bg);
  daily_host_->setObjectName("rw_daily_host");
  auto* daily_pad = new QHBoxLayout;
  daily_pad->setContentsMargins(2, 0, 2, 0);
  daily_pad->addWidget(daily_host_);
  tcol->addLayout(daily_pad);
  new QVBoxLayout(daily_host_);
  daily_host_->layout()->setContentsMargins(0, 0, 0, 0);
  tcol->addStretch(1);
  reveal_children(tab);
  // The quest cards of the old frame are gone with it.
  last_render_sig_.reset();
}

std::vector<QString> RewardsSection::streak_cells() const {
  return streak_cells_;
}

void RewardsSection::_rw_render_progress_and_bind() {
  _rw_render_progress();
  if (last_quests_) _rw_schedule_quest_render(*last_quests_, PROGRESS_RENDER_DELAY_MS);
  _rw_inner_sync();
  _rw_resync_section(PROGRESS_RESYNC_MS);
}

// ---- the Guide ----

void RewardsSection::_rw_render_guide() {
  QFrame* tab = tab_frame(3);
  if (!tab) return;
  clear_children(tab);
  auto [card, inner] = _rw_card(tab, pal_, 10);
  card->layout()->setContentsMargins(10, 10, 10, 10);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  col->addWidget(label(inner, QStringLiteral("Rewards Guide"), bold_, pal_.fg, pal_.card));
  // A bullet in the accent colour before each muted line (fixed texts of ours, as rich text).
  const auto bullet = [&](const char* text) {
    auto* l = new QLabel(inner);
    l->setFont(desc_);
    l->setTextFormat(Qt::RichText);
    l->setText(
        QString("<span style=\"color:%1\">•</span>&nbsp;&nbsp;<span style=\"color:%2\">%3</span>")
            .arg(QString::fromStdString(pal_.accent), QString::fromStdString(pal_.muted),
                 QString::fromUtf8(text).toHtmlEscaped()));
    style_label(l, "", pal_.card);
    l->setWordWrap(true);
    l->setMaximumWidth(490);
    col->addWidget(l);
  };
  bullet(
      "Daily Challenges and Daily Streaks: complete at least 1 enhancement per day to keep your "
      "streak and earn +5 RC.");
  bullet("Quests: complete live tasks, then claim the RC reward.");
  bullet("Perks: spend RC on temporary boosts and discounts.");
  bullet("Levels: XP comes from lifetime earned RC and unlocks milestone rewards.");
  col->addSpacing(6);
  col->addWidget(line(inner, pal_.separator));
  col->addWidget(label(inner, QStringLiteral("Daily Streak Rules"), bold_, pal_.fg, pal_.card));
  const char* rules[] = {
      "Complete 1+ AI enhancement each day.", "If you miss a day, your streak resets to 0.",
      "Every active day gives +5 RC.", "Streak challenges are available in Quests."};
  for (int i = 0; i < 4; ++i) {
    auto* row = new QHBoxLayout;
    row->addWidget(label(inner, QString("%1.").arg(i + 1), desc_, pal_.accent, pal_.card));
    row->addWidget(label(inner, QString::fromUtf8(rules[i]), desc_, pal_.muted, pal_.card), 1);
    col->addLayout(row);
  }
  col->addSpacing(6);
  col->addWidget(line(inner, pal_.separator));
  col->addWidget(label(inner, QStringLiteral("Levels And Rewards"), bold_, pal_.fg, pal_.card));
  auto* table = new QGridLayout;
  table->setHorizontalSpacing(8);
  table->setVerticalSpacing(0);
  table->setColumnMinimumWidth(0, 32);
  table->setColumnMinimumWidth(1, 40);
  table->setColumnStretch(2, 3);
  table->setColumnStretch(3, 2);
  table->setColumnStretch(4, 2);
  const char* heads[] = {"Profile", "Lvl", "Stage", "Credits Target", "Rewards"};
  for (int c = 0; c < 5; ++c)
    table->addWidget(label(inner, heads[c], desc_, pal_.muted, pal_.card), 0, c);
  auto* head_line = line(inner, pal_.separator);
  table->addWidget(head_line, 1, 0, 1, 5);
  const cache::AccountDataCache c = cache::account_cache();
  const Level lv = _rw_compute_level(json(guide_xp(figure_sources())));
  const std::vector<LevelRow> rows = level_rows(c.cached_level_milestones, lv.level);
  const std::string current_bg = blend_trunc(pal_.section_bg, pal_.accent, 0.14);
  int r = 2;
  for (const LevelRow& row : rows) {
    const std::string bg = row.current ? current_bg : pal_.section_bg;
    const std::string fg = row.current ? pal_.fg : pal_.muted;
    auto* square = label(inner, QString::fromStdString(row.icon), desc_, "#FFFFFF",
                         row.current ? pal_.accent : "#374151");
    square->setFixedSize(22, 22);
    square->setAlignment(Qt::AlignCenter);
    auto* sq_cell = frame(inner, bg);
    auto* sq_row = new QHBoxLayout(sq_cell);
    sq_row->setContentsMargins(4, 3, 4, 3);
    sq_row->addWidget(square);
    table->addWidget(sq_cell, r, 0);
    const QString texts[] = {QString::fromStdString(row.level), QString::fromStdString(row.label),
                             QString::fromStdString(row.range), QString::fromStdString(row.reward)};
    for (int k = 0; k < 4; ++k) {
      auto* cell = label(inner, texts[k], desc_, fg, bg);
      cell->setObjectName(row.current ? "rw_level_current" : "rw_level_cell");
      table->addWidget(cell, r, k + 1);
    }
    ++r;
  }
  col->addLayout(table);
  column_of(tab)->addStretch(1);
  reveal_children(tab);
}

// ---- registration ----

void build_rewards_section(MenuBuildContext& ctx) {
  auto s = RewardsSection::build(ctx);
  (void)s;
}

void register_rewards_section() {
  menu::SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { build_rewards_section(ctx); };
  menu::register_section(REWARDS_KEY, std::move(entry));
}

RewardsSection* rewards_section_of(const MenuWindow* win) {
  return menu::sections::parts::held_section<RewardsSection>(win, REWARDS_KEY, "rewards_section");
}

}  // namespace rewards
