#include "menu/sections/usage_log.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "accounts/account_cache.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "velloq/theme.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::qcolour;

namespace cache = accounts::cache;

constexpr int DEBUG_BELOW = 6;
constexpr int LINK_PAD_Y = 4;
constexpr int LINK_ROW_BELOW = 8;
constexpr int MESSAGE_ABOVE = 6;
constexpr int MESSAGE_BELOW = 10;
constexpr int HEADER_ABOVE = 12;
constexpr int HEADER_BELOW = 8;
constexpr int ROW_PAD_Y = 1;
constexpr int HEADER_PAD_Y = 3;
constexpr int SCROLLBAR_WIDTH = 10;

// Space before and after the text of each column; the header's date has more before it.
struct Pad {
  int before;
  int after;
};
constexpr std::array<Pad, USAGE_COLUMNS> ROW_PADS = {{{2, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 6}}};
constexpr Pad HEADER_DATE_PAD = {6, 2};

void paint_bg(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  p.setColor(QPalette::Base, colour);
  w->setPalette(p);
}

void set_fg(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
}

// Draws the five cells of one line in the look's columns.
void paint_cells(QPainter& p, const UsageLook& look, int height,
                 const std::array<QString, USAGE_COLUMNS>& texts, bool header) {
  int x = 0;
  for (int i = 0; i < USAGE_COLUMNS; ++i) {
    const int w = look.widths[static_cast<std::size_t>(i)];
    Pad pad = ROW_PADS[static_cast<std::size_t>(i)];
    if (header && i == 0) pad = HEADER_DATE_PAD;
    const QRect cell(x + pad.before, 0, std::max(0, w - pad.before - pad.after), height);
    const bool right = _cfg_usage_cols()[static_cast<std::size_t>(i)].right_aligned;
    p.setFont(header || i == USAGE_COLUMNS - 1 ? look.bold : look.font);
    p.save();
    p.setClipRect(cell);
    p.drawText(cell, Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
               texts[static_cast<std::size_t>(i)]);
    p.restore();
    x += w;
  }
}

// Runs `on_resize` whenever the watched widget changes size.
class ResizeWatch final : public QObject {
 public:
  ResizeWatch(QWidget* watched, std::function<void()> on_resize)
      : QObject(watched), on_resize_(std::move(on_resize)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && on_resize_)
      core::guarded("usage log resize", on_resize_);
    return false;
  }

 private:
  std::function<void()> on_resize_;
};

json setting(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key) : json();
}

}  // namespace

// ---- the look ----

void UsageLook::fit(int width) {
  rows_width = std::max(0, width);
  int fixed = 0;
  for (int i = 0; i < USAGE_COLUMNS; ++i) {
    if (i == USAGE_DETAILS_COLUMN) continue;
    const auto k = static_cast<std::size_t>(i);
    widths[k] = std::max(_cfg_usage_cols()[k].min_width, natural[k]);
    fixed += widths[k];
  }
  widths[USAGE_DETAILS_COLUMN] =
      std::max(_cfg_usage_cols()[USAGE_DETAILS_COLUMN].min_width, rows_width - fixed);
}

bool UsageLook::measure(const UsageRowTexts& texts) {
  const QFontMetrics normal(font);
  const QFontMetrics strong(bold);
  bool grew = false;
  for (int i = 0; i < USAGE_COLUMNS; ++i) {
    if (i == USAGE_DETAILS_COLUMN) continue;
    const auto k = static_cast<std::size_t>(i);
    const QFontMetrics& fm = i == USAGE_COLUMNS - 1 ? strong : normal;
    const int w = fm.horizontalAdvance(QString::fromStdString(texts.cells[k])) +
                  ROW_PADS[k].before + ROW_PADS[k].after;
    if (w > natural[k]) {
      natural[k] = w;
      grew = true;
    }
  }
  return grew;
}

// ---- rows, header, frame ----

UsageRowWidget::UsageRowWidget(QWidget* parent, std::shared_ptr<const UsageLook> look, DrawnRow row)
    : QWidget(parent), look_(std::move(look)), row_(std::move(row)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void UsageRowWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look_->row_bg);
  p.setPen(look_->row_fg);
  std::array<QString, USAGE_COLUMNS> cells;
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i] = QString::fromStdString(row_.texts.cells[i]);
  paint_cells(p, *look_, height(), cells, false);
}

UsageHeaderWidget::UsageHeaderWidget(QWidget* parent, std::shared_ptr<const UsageLook> look)
    : QWidget(parent), look_(std::move(look)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedHeight(look_->header_height);
}

void UsageHeaderWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look_->header_bg);
  p.setPen(look_->header_fg);
  std::array<QString, USAGE_COLUMNS> cells;
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i] = QString::fromUtf8(_cfg_usage_cols()[i].header);
  paint_cells(p, *look_, height(), cells, true);
}

UsageRowsFrame::UsageRowsFrame(QWidget* parent, std::shared_ptr<UsageLook> look)
    : QWidget(parent), look_(std::move(look)) {
  setObjectName("usage_rows");
  new ResizeWatch(this, [this] { relayout(); });
}

UsageRowWidget* UsageRowsFrame::row(int i) const {
  if (i < 0 || i >= count()) return nullptr;
  return rows_[static_cast<std::size_t>(i)];
}

void UsageRowsFrame::place(int index, UsageRowWidget* row) {
  if (row)
    row->setGeometry(0, index * (look_->row_height + USAGE_ROW_GAP), width(), look_->row_height);
}

UsageRowWidget* UsageRowsFrame::row_at(int offset) const {
  const int pitch = look_->row_height + USAGE_ROW_GAP;
  if (pitch <= 0) return nullptr;
  return row(std::max(0, offset) / pitch);
}

void UsageRowsFrame::append(const std::vector<DrawnRow>& rows) {
  rows_.reserve(rows_.size() + rows.size());
  for (const DrawnRow& drawn : rows) {
    auto* row = new UsageRowWidget(this, look_, drawn);
    place(count(), row);
    rows_.emplace_back(row);
    row->show();
  }
}

void UsageRowsFrame::insert_top(const std::vector<DrawnRow>& oldest_first) {
  if (oldest_first.empty()) return;
  std::vector<QPointer<UsageRowWidget>> added;
  added.reserve(oldest_first.size());
  // Each goes above the one before it: the last (the newest) ends on top.
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it)
    added.emplace_back(new UsageRowWidget(this, look_, *it));
  rows_.insert(rows_.begin(), added.begin(), added.end());
  relayout();
  for (auto& row : added) row->show();
}

void UsageRowsFrame::remove_bottom() {
  if (rows_.empty()) return;
  delete rows_.back().data();
  rows_.pop_back();
}

void UsageRowsFrame::clear() {
  for (auto& r : rows_) delete r.data();
  rows_.clear();
}

int UsageRowsFrame::content_height() const {
  const int n = count();
  return n == 0 ? 0 : n * look_->row_height + (n - 1) * USAGE_ROW_GAP;
}

void UsageRowsFrame::relayout() {
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                             [](const QPointer<UsageRowWidget>& r) { return r.isNull(); }),
              rows_.end());
  for (int i = 0; i < count(); ++i) place(i, rows_[static_cast<std::size_t>(i)]);
}

// ---- the log ----

std::vector<json> current_usage_rows() {
  json cached;
  cache::with_account_cache([&](cache::AccountDataCache& c) { cached = c.cached_usage; });
  std::vector<json> rows = usage_log_rows(std::move(cached));
  sort_newest_first(rows);
  return rows;
}

std::shared_ptr<UsageLog> UsageLog::create(UsageLogEnv env) {
  return std::shared_ptr<UsageLog>(new UsageLog(std::move(env)));
}

UsageLog::UsageLog(UsageLogEnv env) : env_(std::move(env)) {}

UsageLog::~UsageLog() {
  if (watchdog_)
    if (core::App* a = core::current()) a->cancel(watchdog_);
}

void UsageLog::register_refresher(bool rows) {
  const std::weak_ptr<UsageLog> weak = weak_from_this();
  ACTIVE_MENU_INDICES()
  ["usage_incremental_refresh"] = std::function<void()>([weak, rows] {
    if (auto log = weak.lock()) {
      if (rows)
        log->_incremental_refresh();
      else
        log->_refresh_from_empty();
    }
  });
}

void UsageLog::scroll_to_top() {
  if (canvas_ && canvas_->verticalScrollBar())
    canvas_->verticalScrollBar()->setValue(canvas_->verticalScrollBar()->minimum());
}

void UsageLog::_rebuild_usage_view() {
  MenuWindow* win = env_.win;
  QFrame* host = env_.host;
  if (!_popup_exists(win) || !host) return;
  ++generation_;
  if (watchdog_)
    if (core::App* a = core::current()) a->cancel(watchdog_);
  watchdog_ = 0;
  if (win->_ensure_usage_pack_order)
    core::guarded("_ensure_usage_pack_order", win->_ensure_usage_pack_order);

  // Everything of the last rebuild goes.
  delete content_.data();
  for (QWidget* w : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  rendered_.clear();
  showing_rows_ = false;
  win->_usage_rows_host = nullptr;
  win->_usage_logs_canvas = nullptr;
  if (!host->layout()) {
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
  }

  std::vector<json> rows = current_usage_rows();
  auto* content = new QWidget(host);
  content->setObjectName("usage_log_content");
  content_ = content;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const QColor secondary_fg = qcolour(colour_or(env_.colors, "secondary_fg", "#CCCCCC"));

  if (velloq::utils::truthy(setting("activity_debug_marker"))) {
    std::optional<double> age;
    if (win->_usage_last_authoritative_fetch_at != 0)
      age = menu_now() - win->_usage_last_authoritative_fetch_at;
    auto* line = new QLabel(
        QString::fromStdString(usage_debug_line(win->_usage_waiting_authoritative, rows, age)),
        content);
    line->setObjectName("usage_debug_line");
    line->setTextFormat(Qt::PlainText);
    line->setFont(env_.note_font);
    set_fg(line, secondary_fg);
    col->addWidget(line, 0, Qt::AlignLeft);
    col->addSpacing(DEBUG_BELOW);
    debug_ = line;
  }

  if (env_.make_details_link)
    core::guarded("usage details link", [&] {
      if (QWidget* link = env_.make_details_link(content)) {
        col->addSpacing(LINK_PAD_Y);
        col->addWidget(link, 0, Qt::AlignHCenter);
        col->addSpacing(LINK_PAD_Y + LINK_ROW_BELOW);
      }
    });

  if (rows.empty()) {
    bool valid = false;
    double failed_at = 0;
    cache::with_account_cache([&](cache::AccountDataCache& c) {
      valid = c.USAGE_CACHE_VALID;
      failed_at = c.BACKEND_LAST_FAILURE_AT;
    });
    auto* msg = new QLabel(
        QString::fromStdString(usage_empty_message(valid, win->_usage_waiting_authoritative,
                                                   failed_at, cache::wall_clock_now())),
        content);
    msg->setObjectName("usage_message");
    msg->setTextFormat(Qt::PlainText);
    msg->setFont(env_.label_font);
    set_fg(msg, secondary_fg);
    col->addSpacing(MESSAGE_ABOVE);
    col->addWidget(msg, 0, Qt::AlignLeft);
    col->addSpacing(MESSAGE_BELOW);
    message_ = msg;
    host->layout()->addWidget(content);
    content->show();
    register_refresher(false);
    return;
  }

  build_table(content);
  host->layout()->addWidget(content);
  draw_rows(rows, rows.size());
  content->show();
  showing_rows_ = true;
  _sync_scroll_region();

  // The watchdog: a table left without a laid-out row tries again from the cache.
  if (core::App* a = core::current()) {
    const std::weak_ptr<UsageLog> weak = weak_from_this();
    const std::uint64_t generation = generation_;
    watchdog_ = a->after(USAGE_WATCHDOG_MS, [weak, generation] {
      if (auto log = weak.lock())
        core::guarded("_usage_rows_watchdog",
                      [&] { log->watchdog_look(generation, USAGE_WATCHDOG_MORE_LOOKS); });
    });
  }
  register_refresher(true);
}

void UsageLog::build_table(QWidget* content) {
  MenuWindow* win = env_.win;
  auto* col = qobject_cast<QVBoxLayout*>(content->layout());
  look_ = std::make_shared<UsageLook>();
  look_->font = env_.log_font;
  look_->bold = env_.log_bold_font;
  const std::string secondary = colour_or(env_.colors, "secondary_bg", "#3C3C3C");
  look_->row_bg = qcolour(secondary);
  look_->row_fg = qcolour(colour_or(env_.colors, "fg", "#EAEAEA"));
  look_->header_bg = qcolour(usage_header_colour(env_.colors));
  look_->header_fg = qcolour(colour_or(env_.colors, "secondary_fg", "#CCCCCC"));
  look_->row_height = QFontMetrics(look_->font).height() + 2 * ROW_PAD_Y;
  look_->header_height = QFontMetrics(look_->bold).height() + 2 * HEADER_PAD_Y;
  const QFontMetrics head(look_->bold);
  for (int i = 0; i < USAGE_COLUMNS; ++i) {
    if (i == USAGE_DETAILS_COLUMN) continue;
    const auto k = static_cast<std::size_t>(i);
    const Pad pad = i == 0 ? HEADER_DATE_PAD : ROW_PADS[k];
    look_->natural[k] = head.horizontalAdvance(QString::fromUtf8(_cfg_usage_cols()[k].header)) +
                        pad.before + pad.after;
  }

  col->addSpacing(HEADER_ABOVE);
  auto* header = new UsageHeaderWidget(content, look_);
  header->setObjectName("usage_header");
  col->addWidget(header);
  col->addSpacing(HEADER_BELOW);
  header_ = header;

  auto* canvas = new QScrollArea(content);
  canvas->setObjectName("usage_logs_canvas");
  canvas->setFrameShape(QFrame::NoFrame);
  canvas->setFixedHeight(USAGE_CANVAS_HEIGHT);
  canvas->setWidgetResizable(false);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  paint_bg(canvas, look_->row_bg);
  paint_bg(canvas->viewport(), look_->row_bg);
  QScrollBar* bar = canvas->verticalScrollBar();
  bar->setSingleStep(1);
  velloq::theme::set_widget_style(bar, "Menu.Vertical.TScrollbar");
  bar->setStyleSheet(menu_scrollbar_style(menu_scrollbar_colours(env_.colors)));
  bar->setFixedWidth(SCROLLBAR_WIDTH);
  auto* rows = new UsageRowsFrame(canvas, look_);
  paint_bg(rows, look_->row_bg);
  canvas->setWidget(rows);
  col->addWidget(canvas);
  canvas_ = canvas;
  rows_ = rows;
  const std::weak_ptr<UsageLog> weak = weak_from_this();
  new ResizeWatch(canvas->viewport(), [weak] {
    if (auto log = weak.lock()) log->_sync_scroll_region();
  });
  if (win) {
    win->_usage_logs_canvas = canvas;
    win->_usage_rows_host = rows;
    core::guarded("usage log wheel", [&] { _bind_canvas_mousewheel(win, canvas); });
  }
}

void UsageLog::draw_rows(const std::vector<json>& rows, std::size_t limit) {
  if (!rows_ || !look_) return;
  std::vector<DrawnRow> drawn;
  const std::size_t n = std::min(limit, rows.size());
  drawn.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    drawn.push_back({usage_row_texts(rows[i]), _usage_row_key(rows[i])});
    look_->measure(drawn.back().texts);
    rendered_.insert(drawn.back().key);
  }
  rows_->append(drawn);
}

void UsageLog::_sync_scroll_region() {
  if (!canvas_ || !rows_ || !look_ || syncing_) return;
  syncing_ = true;
  core::guarded("_sync_scroll_region", [&] {
    const auto widths_before = look_->widths;
    const int height = rows_->content_height();
    const auto fit_width = [&] {
      const int width = canvas_->viewport()->width();
      look_->fit(width);
      if (rows_->width() != width || rows_->height() != height) rows_->resize(width, height);
    };
    fit_width();
    const bool overflow = height > canvas_->height() + USAGE_OVERFLOW_PX;
    const Qt::ScrollBarPolicy policy = overflow ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (canvas_->verticalScrollBarPolicy() != policy) {
      canvas_->setVerticalScrollBarPolicy(policy);
      fit_width();
    }
    // Columns that moved are painted again wherever they are drawn.
    if (look_->widths != widths_before) {
      if (header_) header_->update();
      for (int i = 0; i < rows_->count(); ++i)
        if (UsageRowWidget* r = rows_->row(i)) r->update();
    }
  });
  syncing_ = false;
}

void UsageLog::watchdog_look(std::uint64_t generation, int looks_left) {
  watchdog_ = 0;
  if (generation != generation_ || !rows_) return;
  if (rows_->count() > 0) return;
  const std::vector<json> rows = current_usage_rows();
  if (!rows.empty()) {
    draw_rows(rows, USAGE_WATCHDOG_ROWS);
    _sync_scroll_region();
    return;
  }
  if (looks_left <= 0) return;
  if (core::App* a = core::current()) {
    const std::weak_ptr<UsageLog> weak = weak_from_this();
    watchdog_ = a->after(USAGE_WATCHDOG_MS, [weak, generation, looks_left] {
      if (auto log = weak.lock())
        core::guarded("_usage_rows_watchdog",
                      [&] { log->watchdog_look(generation, looks_left - 1); });
    });
  }
}

void UsageLog::_incremental_refresh() {
  if (!showing_rows_ || !canvas_ || !rows_) return;
  const double old_fraction = _visible_fractions(canvas_).first;
  const int old_height = rows_->content_height();

  std::vector<json> fresh = current_usage_rows();
  if (fresh.empty()) {
    _sync_scroll_region();
    return;
  }
  std::vector<std::string> keys;
  keys.reserve(fresh.size());
  for (const json& row : fresh) keys.push_back(_usage_row_key(row));
  const std::unordered_set<std::string> fresh_keys(keys.begin(), keys.end());

  // A drawn row that left the history: everything is drawn again.
  if (!rendered_.empty())
    for (const std::string& key : rendered_)
      if (!fresh_keys.count(key)) {
        rows_->clear();
        rendered_.clear();
        draw_rows(fresh, fresh.size());
        _sync_scroll_region();
        return;
      }

  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < fresh.size(); ++i)
    if (!rendered_.count(keys[i])) added.push_back(i);
  // Oldest of them first, each above the current top row: the newest ends on top.
  const auto first_visible = [&] {
    const UsageRowWidget* r = canvas_->verticalScrollBar()
                                  ? rows_->row_at(canvas_->verticalScrollBar()->value())
                                  : nullptr;
    return r ? r->key() : std::string("--");
  };
  const std::string visible_before = first_visible();
  std::vector<DrawnRow> oldest_first;
  oldest_first.reserve(added.size());
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    oldest_first.push_back({usage_row_texts(fresh[*it]), keys[*it]});
    look_->measure(oldest_first.back().texts);
    rendered_.insert(keys[*it]);
  }
  rows_->insert_top(oldest_first);
  if (!added.empty()) {
    _sync_scroll_region();
    MenuWindow* win = env_.win;
    const int new_height = rows_->content_height();
    if (win && win->_usage_force_top_until > menu_now()) {
      scroll_to_top();
      if (core::App* a = core::current()) {
        const std::weak_ptr<UsageLog> weak = weak_from_this();
        a->scheduler().idle([weak] {
          if (auto log = weak.lock()) log->scroll_to_top();
        });
      }
      win->_usage_force_top_until = 0;
    } else if (old_fraction > USAGE_READER_SCROLLED && new_height > old_height) {
      // The rows the reader was looking at stay in view.
      const double growth = new_height - old_height;
      const double fraction =
          std::clamp((old_height * old_fraction + growth) / new_height, 0.0, 1.0);
      if (QScrollBar* bar = canvas_->verticalScrollBar()) {
        const double total = bar->maximum() - bar->minimum() + bar->pageStep();
        bar->setValue(bar->minimum() + static_cast<int>(std::lround(fraction * total)));
      }
    }
  }
  while (rows_->count() > USAGE_MAX_ROWS) rows_->remove_bottom();
  _sync_scroll_region();
  if (!added.empty() && core::logging::_env_flag("VELLOQ_DEBUG")) {
    const UsageRowWidget* top = rows_->row(0);
    core::logging::print_line("[DEBUG] activity log: inserted=" + std::to_string(added.size()) +
                              " rows=" + std::to_string(rows_->count()) +
                              " top=" + (top ? top->key() : std::string("--")) +
                              " first_visible_before=" + visible_before +
                              " first_visible_after=" + first_visible());
  }
  if (rows_->count() == 0 && !fresh.empty()) _rebuild_usage_view();
}

void UsageLog::_refresh_from_empty() {
  if (!current_usage_rows().empty()) _rebuild_usage_view();
}

}  // namespace menu::sections
