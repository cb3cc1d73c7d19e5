#include "menu/sections/activity.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>
#include <vector>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/process_state.h"
#include "menu/kit.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_parts.h"
#include "menu/sections/section_widgets.h"
#include "velloq/fonts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::Outlined;
using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;

constexpr const char* SECTION_KEY = "usage";
constexpr double SUMMARY_BLEND = 0.22;
constexpr double TRACK_BLEND = 0.18;
constexpr std::int64_t DEFAULT_PERIOD_CREDITS = 100;
constexpr double ROOM_EPSILON = 1e-12;
constexpr double TOP_EPSILON = 0.0001;
constexpr int CARD_BELOW = 12;
constexpr int SUMMARY_PAD_X = 10;
constexpr int SUMMARY_PAD_Y = 7;
constexpr int BAR_ABOVE = 5;
constexpr int DETAILS_PAD = 14;
constexpr int OUTLINE = 1;
constexpr int SWATCH = 10;
constexpr int SWATCH_GAP = 8;
constexpr int TABLE_ROW_GAP = 1;
constexpr int BALANCES_BELOW = 6;
constexpr int FIRST_RULE_ABOVE = 10;
constexpr int FIRST_RULE_BELOW = 10;
constexpr int SECOND_RULE_ABOVE = 12;
constexpr int SECOND_RULE_BELOW = 10;
constexpr int SETTLE_AGAIN_MS = 140;
constexpr int BAR_AGAIN_MS = 100;
constexpr int LINK_SYNC_AGAIN_MS = 60;

// The frame's Show (the section shown) and the track's size changes.
class SectionEvents final : public QObject {
 public:
  SectionEvents(QObject* owner, std::weak_ptr<ActivitySection> section)
      : QObject(owner), section_(std::move(section)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto s = section_.lock();
    if (!s) return false;
    if (event->type() == QEvent::Show && watched == s->frame())
      core::guarded("_usage_on_map", [&] { s->_usage_on_map(); });
    else if (event->type() == QEvent::Resize && watched == s->track())
      core::guarded("_act_place_bar", [&] { s->_act_place_bar(); });
    return false;
  }

 private:
  std::weak_ptr<ActivitySection> section_;
};

json setting(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key) : json();
}

QFrame* rule(QWidget* parent, const velloq::theme::ColorMap& colors) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  paint(line, colour_or(colors, "border", "#4A4A4A"));
  return line;
}

// One row of a table: its label, an optional swatch, and the value as one label or as a
// bold number with its suffix.
struct TableRow {
  QString label;
  std::optional<std::string> swatch;
  bool two_part = false;
  std::string key;
  std::string text;
};

// Two columns, the labels stretching and the values right-aligned, rows 1 px apart; each
// value is registered under its key.
QWidget* _make_table(const MenuBuildContext& ctx, QWidget* parent,
                     const std::vector<TableRow>& rows) {
  auto* table = new QWidget(parent);
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(TABLE_ROW_GAP);
  grid->setColumnStretch(0, 1);
  const std::string fg = colour_or(ctx.colors, "secondary_fg", "#CCCCCC");
  QFont bold = ctx._menu_label_font;
  bold.setBold(true);
  int r = 0;
  for (const TableRow& row : rows) {
    auto* label_cell = new QWidget(table);
    auto* line = new QHBoxLayout(label_cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    if (row.swatch) {
      auto* swatch = new QFrame(label_cell);
      swatch->setObjectName("swatch");
      swatch->setFixedSize(SWATCH, SWATCH);
      paint(swatch, *row.swatch);
      line->addWidget(swatch, 0, Qt::AlignVCenter);
      line->addSpacing(SWATCH_GAP);
    }
    auto* label = new QLabel(row.label, label_cell);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ctx._menu_label_font);
    set_fg(label, fg);
    line->addWidget(label);
    line->addStretch(1);
    grid->addWidget(label_cell, r, 0);

    if (row.two_part) {
      auto* cell = new QWidget(table);
      cell->setObjectName(QString::fromStdString(row.key));
      auto* parts = new QHBoxLayout(cell);
      parts->setContentsMargins(0, 0, 0, 0);
      parts->setSpacing(0);
      const auto [number, suffix] = _split_value_parts(row.text);
      auto* b = new QLabel(QString::fromStdString(number), cell);
      b->setTextFormat(Qt::PlainText);
      b->setFont(bold);
      set_fg(b, fg);
      auto* s = new QLabel(QString::fromStdString(suffix), cell);
      s->setTextFormat(Qt::PlainText);
      s->setFont(ctx._menu_label_font);
      set_fg(s, fg);
      parts->addWidget(b);
      parts->addWidget(s);
      grid->addWidget(cell, r, 1, Qt::AlignRight);
      ACTIVE_MENU_INDICES()[row.key] = TwoPartCell{cell, {b, s}};
    } else {
      auto* value = new QLabel(QString::fromStdString(row.text), table);
      value->setObjectName(QString::fromStdString(row.key));
      value->setTextFormat(Qt::PlainText);
      value->setFont(ctx._menu_label_font);
      set_fg(value, fg);
      grid->addWidget(value, r, 1, Qt::AlignRight);
      ACTIVE_MENU_INDICES()[row.key] = QPointer<QLabel>(value);
    }
    ++r;
  }
  return table;
}

void place(QWidget* segment, const SegmentPlace& p) {
  if (segment) place_relative(segment, p.x, 0.0, p.width, 1.0);
}

std::string geometry_text(const QWidget* w, const QWidget* win) {
  if (!w || !win || !w->isVisibleTo(win)) return "";
  const QPoint p = w->mapTo(win, QPoint(0, 0));
  return std::to_string(p.x()) + "," + std::to_string(p.y()) + "," + std::to_string(w->width()) +
         "," + std::to_string(w->height());
}

}  // namespace

// ---- the summary ----

ActivitySummary activity_summary(const json& cached_credits, const json& max_credits,
                                 const json& subscription, const json& reward, const json& manual,
                                 bool rewards_enabled) {
  const std::int64_t r = std::max<std::int64_t>(0, _n(cached_credits));
  std::int64_t a = _n(max_credits);
  if (max_credits.is_null() || a == 0) a = DEFAULT_PERIOD_CREDITS;
  a = std::max<std::int64_t>(1, a);
  const double frac = std::clamp(static_cast<double>(r) / static_cast<double>(a), 0.0, 1.0);
  ActivitySummary out;
  char share[32];
  std::snprintf(share, sizeof share, "%.0f", velloq::utils::round_half_even(frac * 100.0));
  out.figure = std::to_string(r) + "/" + std::to_string(a) + "  (" + share + "%)";

  std::int64_t s = std::max<std::int64_t>(0, _n(subscription));
  std::int64_t w = std::max<std::int64_t>(0, _n(reward));
  const std::int64_t m = std::max<std::int64_t>(0, _n(manual));
  if (!rewards_enabled) {
    s += w;
    w = 0;
  }
  const double total = static_cast<double>(s) + static_cast<double>(w) + static_cast<double>(m);
  if (total == 0.0) {
    out.subscription = {0.0, frac};
    return out;
  }
  if (frac == 0.0) return out;
  double x = 0.0, rest = frac;
  const std::array<std::pair<std::int64_t, SegmentPlace*>, 3> order = {
      {{s, &out.subscription}, {w, &out.reward}, {m, &out.manual}}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [value, segment] = order[i];
    if (value == 0 || rest <= ROOM_EPSILON) {
      *segment = {x, 0.0};
      continue;
    }
    double width = frac * static_cast<double>(value) / total;
    width = i + 1 == order.size() ? rest : std::min(width, rest);
    *segment = {x, width};
    x += width;
    rest -= width;
  }
  return out;
}

// ---- the section ----

std::shared_ptr<ActivitySection> ActivitySection::build(MenuBuildContext& ctx,
                                                        bool rewards_enabled) {
  std::shared_ptr<ActivitySection> s(new ActivitySection());
  s->rewards_enabled_ = rewards_enabled;
  s->win_ = ctx.popup;
  s->link_font_ = ctx._menu_note_font;
  s->link_colour_ = colour_or(ctx.colors, "accent", "#51A2FF");
  MenuWindow* win = ctx.popup;
  const velloq::theme::ColorMap& c = ctx.colors;
  const std::string menu_bg = colour_or(c, "menu_bg", colour_or(c, "secondary_bg", "#3C3C3C"));
  const std::string border = colour_or(c, "border", "#4A4A4A");
  const std::string fg = colour_or(c, "fg", "#EAEAEA");
  const std::string secondary_fg = colour_or(c, "secondary_fg", "#CCCCCC");
  const std::weak_ptr<ActivitySection> weak = s;

  QFrame* frame = ctx.section_frame(SECTION_KEY);
  s->frame_ = frame;
  new parts::SectionHolder<ActivitySection>(frame, s, "activity_section");
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  // The summary card: the title row with the figure, and the bar under it.
  auto* summary =
      new Outlined<QFrame>(frame, menu::_blend_hex(menu_bg, border, SUMMARY_BLEND), border);
  summary->setObjectName("activity_summary_card");
  s->summary_ = summary;
  auto* inner = new QVBoxLayout(summary);
  inner->setContentsMargins(SUMMARY_PAD_X + OUTLINE, SUMMARY_PAD_Y + OUTLINE,
                            SUMMARY_PAD_X + OUTLINE, SUMMARY_PAD_Y + OUTLINE);
  inner->setSpacing(0);
  auto* title = new QHBoxLayout;
  title->setSpacing(0);
  auto* title_label = new QLabel(QStringLiteral("Credits remaining"), summary);
  title_label->setFont(ctx._overview_small_font);
  set_fg(title_label, secondary_fg);
  auto* figure = new QLabel(summary);
  figure->setObjectName("activity_figure");
  figure->setTextFormat(Qt::PlainText);
  figure->setFont(ctx._overview_small_font);
  set_fg(figure, fg);
  title->addWidget(title_label);
  title->addStretch(1);
  title->addWidget(figure);
  inner->addLayout(title);
  inner->addSpacing(BAR_ABOVE);
  auto* track = new QFrame(summary);
  track->setObjectName("activity_track");
  track->setFrameShape(QFrame::NoFrame);
  track->setFixedHeight(TRACK_HEIGHT);
  track->resize(0, TRACK_HEIGHT);
  paint(track, menu::_blend_hex(border, fg, TRACK_BLEND));
  inner->addWidget(track);
  s->figure_ = figure;
  s->track_ = track;
  const std::array<std::string, 3> seg_colours = {
      SUBSCRIPTION_COLOUR, colour_or(c, "success", REWARD_FALLBACK_COLOUR), MANUAL_COLOUR};
  for (std::size_t i = 0; i < seg_colours.size(); ++i) {
    auto* seg = new QFrame(track);
    seg->setFrameShape(QFrame::NoFrame);
    seg->setGeometry(0, 0, 0, TRACK_HEIGHT);
    paint(seg, seg_colours[i]);
    s->segments_[i] = seg;
  }
  s->segments_[0]->setObjectName("activity_seg_sub");
  s->segments_[1]->setObjectName("activity_seg_reward");
  s->segments_[2]->setObjectName("activity_seg_manual");

  // The details card: created now, laid out only while open.
  auto* details = new Outlined<DetailsCard>(frame, menu_bg, border);
  details->setObjectName("activity_details_card");
  details->hide();
  s->details_ = details;
  auto* dcol = new QVBoxLayout(details);
  dcol->setContentsMargins(DETAILS_PAD + OUTLINE, DETAILS_PAD + OUTLINE, DETAILS_PAD + OUTLINE,
                           DETAILS_PAD + OUTLINE);
  dcol->setSpacing(0);
  const MenuFigures f = derive_menu_figures(cached_values(), setting("max_credits"),
                                            setting("user_id"), rewards_enabled);
  std::vector<TableRow> balances = {{QStringLiteral("Subscription balance"),
                                     std::string(SUBSCRIPTION_COLOUR), true,
                                     "usage_subscription_balance", f.subscription_balance}};
  if (rewards_enabled)
    balances.push_back({QStringLiteral("Rewards balance"), seg_colours[1], true,
                        "usage_rewards_balance", f.rewards_balance});
  balances.push_back({QStringLiteral("Manual balance"), std::string(MANUAL_COLOUR), true,
                      "usage_manual_balance", f.manual_balance});
  dcol->addWidget(_make_table(ctx, details, balances));
  dcol->addSpacing(BALANCES_BELOW + FIRST_RULE_ABOVE);
  dcol->addWidget(rule(details, c));
  dcol->addSpacing(FIRST_RULE_BELOW);
  std::vector<TableRow> earned;
  if (rewards_enabled)
    earned.push_back({QStringLiteral("Rewards earned (month)"), std::nullopt, false,
                      "usage_rewards_month", f.rewards_month});
  earned.push_back({QStringLiteral("Manual earned (month)"), std::nullopt, false,
                    "usage_manual_month", f.manual_month});
  dcol->addWidget(_make_table(ctx, details, earned));
  dcol->addSpacing(SECOND_RULE_ABOVE);
  dcol->addWidget(rule(details, c));
  dcol->addSpacing(SECOND_RULE_BELOW);
  dcol->addWidget(_make_table(
      ctx, details,
      {{QStringLiteral("Spent today"), std::nullopt, false, "usage_spent_today", f.spent_today},
       {QStringLiteral("Spent this month"), std::nullopt, false, "usage_spent_month",
        f.spent_month}}));
  if (const std::string token = read_admin_token(); !token.empty())
    core::guarded("admin tools",
                  [&] { s->admin_ = build_admin_tools(ctx, details, dcol, menu_bg, token); });

  // The log host fills the rest.
  auto* host = new QFrame(frame);
  host->setObjectName("activity_log_host");
  host->setFrameShape(QFrame::NoFrame);
  paint(host, colour_or(c, "secondary_bg", "#3C3C3C"));
  s->log_host_ = host;

  s->_ensure_usage_pack_order();
  if (win)
    win->_ensure_usage_pack_order = [weak] {
      if (auto sec = weak.lock()) sec->_ensure_usage_pack_order();
    };
  ACTIVE_MENU_INDICES()
  ["activity_credits_bar"] = std::function<void()>([weak] {
    if (auto sec = weak.lock()) sec->_act_place_bar();
  });

  UsageLogEnv env;
  env.win = win;
  env.host = host;
  env.colors = c;
  env.label_font = ctx._menu_label_font;
  env.note_font = ctx._menu_note_font;
  env.log_font =
      smaller_font(velloq::fonts::shared_font("FONT_NORMAL").value_or(ctx._menu_label_font),
                   USAGE_FONT_POINTS_LESS);
  env.log_bold_font =
      smaller_font(velloq::fonts::shared_font("FONT_BOLD").value_or(ctx._menu_value_bold_font),
                   USAGE_FONT_POINTS_LESS);
  env.make_details_link = [weak](QWidget* parent) -> QWidget* {
    auto sec = weak.lock();
    return sec ? sec->make_details_link(parent) : nullptr;
  };
  s->log_ = UsageLog::create(std::move(env));
  const std::weak_ptr<UsageLog> weak_log = s->log_;
  ACTIVE_MENU_INDICES()
  ["usage_rebuild"] = std::function<void()>([weak_log] {
    if (auto log = weak_log.lock()) log->_rebuild_usage_view();
  });

  auto* events = new SectionEvents(frame, weak);
  frame->installEventFilter(events);
  track->installEventFilter(events);

  // A forced rebuild that shows another section leaves the log to the first entry.
  const bool starts_here = resolve_section(ctx.start_section) == SECTION_KEY;
  if (!(ctx.force_refresh && !starts_here)) s->log_->_rebuild_usage_view();

  if (core::App* app = core::current())
    for (int ms : BAR_AFTER_BUILD_MS)
      app->after(ms, [weak] {
        if (auto sec = weak.lock()) core::guarded("_act_place_bar", [&] { sec->_act_place_bar(); });
      });
  return s;
}

void ActivitySection::_act_place_bar() {
  QWidget* track = track_;
  if (!track || track->width() <= 1) return;
  json credits;
  json sub, reward, manual;
  accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
    credits = c.cached_credits;
    sub = c.cached_subscription_credits_balance;
    reward = c.cached_reward_credits_balance;
    manual = c.cached_manual_credits_balance;
  });
  const ActivitySummary summary =
      activity_summary(credits, setting("max_credits"), sub, reward, manual, rewards_enabled_);
  bool changed = false;
  if (figure_) {
    const QString text = QString::fromStdString(summary.figure);
    changed = figure_->text() != text;
    if (changed) figure_->setText(text);
  }
  core::guarded("activity bar segments", [&] {
    place(segments_[0], summary.subscription);
    place(segments_[1], summary.reward);
    place(segments_[2], summary.manual);
  });
  if (changed || track->width() != debug_track_width_) print_debug_figures();
}

// With diagnostics on, what the summary and the balances show after a change of the figure.
void ActivitySection::print_debug_figures() {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !figure_) return;
  debug_track_width_ = track_ ? track_->width() : 0;
  core::logging::print_line("[DEBUG] activity figure: " + figure_->text().toStdString());
  std::string bar = "[DEBUG] activity bar: track=" + std::to_string(track_ ? track_->width() : 0);
  const char* names[] = {"sub", "reward", "manual"};
  for (std::size_t i = 0; i < segments_.size(); ++i)
    if (const QWidget* seg = segments_[i])
      bar += std::string(" ") + names[i] + "=" + std::to_string(seg->x()) + "," +
             std::to_string(seg->width());
  core::logging::print_line(bar);
  std::string balances = "[DEBUG] activity balances:";
  for (const char* key : {"usage_subscription_balance", "usage_manual_balance"}) {
    auto it = ACTIVE_MENU_INDICES().find(key);
    if (it == ACTIVE_MENU_INDICES().end()) continue;
    if (const auto* cell = std::get_if<TwoPartCell>(&it->second))
      if (cell->_value_parts.first && cell->_value_parts.second)
        balances +=
            " " +
            (cell->_value_parts.first->text() + cell->_value_parts.second->text()).toStdString() +
            ";";
  }
  core::logging::print_line(balances);
}

void ActivitySection::_ensure_usage_pack_order() {
  QFrame* frame = frame_;
  if (!frame) return;
  auto* col = qobject_cast<QVBoxLayout*>(frame->layout());
  if (!col) return;
  while (QLayoutItem* item = col->takeAt(0)) {
    if (QWidget* w = item->widget())
      if (w != summary_ && w != details_ && w != log_host_) w->hide();
    delete item;
  }
  if (summary_) {
    col->addWidget(summary_);
    col->addSpacing(CARD_BELOW);
    summary_->show();
  }
  if (details_) {
    if (details_->_details_visible) {
      col->addWidget(details_);
      col->addSpacing(CARD_BELOW);
      details_->show();
    } else {
      details_->hide();
    }
  }
  if (log_host_) {
    col->addWidget(log_host_, 1);
    log_host_->show();
  }
}

QWidget* ActivitySection::make_details_link(QWidget* parent) {
  const bool open = details_ && details_->_details_visible;
  auto* link = new QLabel(QString::fromUtf8(open ? LESS_CREDITS_TEXT : MORE_CREDITS_TEXT), parent);
  link->setObjectName("activity_details_link");
  link->setTextFormat(Qt::PlainText);
  QFont font = link_font_;
  font.setUnderline(true);
  link->setFont(font);
  set_fg(link, link_colour_);
  const std::weak_ptr<ActivitySection> weak = weak_from_this();
  menu::_bind_click_recursive(link, std::function<void()>([weak] {
                                if (auto s = weak.lock()) s->_open_more_credits();
                              }));
  link_ = link;
  return link;
}

void ActivitySection::_open_more_credits() {
  if (!details_) return;
  const bool on_screen = details_->_details_visible && !details_->isHidden();
  details_->_details_visible = !on_screen;
  _ensure_usage_pack_order();
  if (link_)
    link_->setText(
        QString::fromUtf8(details_->_details_visible ? LESS_CREDITS_TEXT : MORE_CREDITS_TEXT));
  MenuWindow* win = win_;
  if (!win) return;
  _section_sync(win);
  if (core::App* app = core::current()) {
    const std::weak_ptr<ActivitySection> weak = weak_from_this();
    app->after(LINK_SYNC_AGAIN_MS, [weak] {
      auto s = weak.lock();
      if (!s || !s->win_) return;
      _section_sync(s->win_);
      s->print_debug_items();
    });
  }
}

void ActivitySection::_usage_on_map() {
  _ensure_usage_pack_order();
  MenuWindow* win = win_;
  if (!win) return;
  if (QFrame* sticky = win->_addons_sticky_header) {
    sticky->hide();
    sticky->resize(sticky->width(), 0);
    sticky->lower();
  }
  core::App* app = core::current();
  if (!app) return;
  const std::weak_ptr<ActivitySection> weak = weak_from_this();
  const auto settle = [weak] {
    if (auto s = weak.lock()) core::guarded("_usage_settle_top", [&] { s->_usage_settle_top(); });
  };
  const auto bar = [weak] {
    if (auto s = weak.lock()) core::guarded("_act_place_bar", [&] { s->_act_place_bar(); });
  };
  app->scheduler().idle(settle);
  app->after(SETTLE_AGAIN_MS, [weak, settle] {
    settle();
    if (auto s = weak.lock()) s->print_debug_items();
  });
  app->scheduler().idle(bar);
  app->after(BAR_AGAIN_MS, bar);
}

void ActivitySection::_usage_settle_top() {
  MenuWindow* win = win_;
  if (!win) return;
  _section_width(win);
  _section_sync(win);
  QScrollArea* canvas = win->_menu_section_canvas;
  if (canvas && _visible_fractions(canvas).first > TOP_EPSILON)
    canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->minimum());
}

// With diagnostics on, where the section's controls sit in the window (the end-to-end tests
// click them by it).
void ActivitySection::print_debug_items() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win_) return;
  const QWidget* w = win_;
  std::string line = "[DEBUG] activity items:";
  const auto add = [&](const char* name, const QWidget* widget) {
    const std::string g = geometry_text(widget, w);
    if (!g.empty()) line += std::string(" ") + name + "=" + g;
  };
  add("link", link_);
  add("log", log_ ? log_->canvas() : nullptr);
  add("amount", admin_.amount);
  add("apply", admin_.apply_button);
  add("reset", admin_.reset_button);
  core::logging::print_line(line);
}

// ---- registration ----

void build_activity_section(MenuBuildContext& ctx) {
  ActivitySection::build(ctx, core::ProcessState::rewards_enabled());
}

void register_activity_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { build_activity_section(ctx); };
  register_section(SECTION_KEY, std::move(entry));
}

ActivitySection* activity_section_of(const MenuWindow* win) {
  return parts::held_section<ActivitySection>(win, SECTION_KEY, "activity_section");
}

}  // namespace menu::sections
