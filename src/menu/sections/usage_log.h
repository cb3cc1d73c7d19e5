#pragma once
// The Activity section's usage log: the account's credit history, newest first, in a
// five-column table under the credit cards. It draws only what the account data cache holds
// (`cached_usage`) and never fetches. It is redrawn in one of two ways: the rebuild, which
// empties the log host and draws everything again, and the incremental refresh, which puts the
// rows that are new above the top row without moving what the reader is looking at, and keeps
// the newest 220 rows.
//
// Rows are light widgets that paint their five cells themselves (a rebuild may draw hundreds);
// all of them share one look (fonts, colours, column widths) with the header above them.
//
// User-interface thread only.

#include <QFont>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/scheduler.h"
#include "menu/menu_window.h"
#include "menu/sections/activity_rows.h"
#include "velloq/theme.h"

class QLabel;

namespace menu::sections {

inline constexpr int USAGE_CANVAS_HEIGHT = 290;
inline constexpr int USAGE_MAX_ROWS = 220;
inline constexpr int USAGE_ROW_GAP = 2;
inline constexpr int USAGE_WATCHDOG_MS = 220;
inline constexpr int USAGE_WATCHDOG_MORE_LOOKS = 4;
inline constexpr int USAGE_WATCHDOG_ROWS = 80;
inline constexpr double USAGE_READER_SCROLLED = 0.02;
// The scroll bar appears only past this much overflow, in px.
inline constexpr int USAGE_OVERFLOW_PX = 2;
// The log fonts are the application's fonts this many points smaller (never below 8).
inline constexpr int USAGE_FONT_POINTS_LESS = 5;

// What the rows and the header paint with; shared by every row of one table.
struct UsageLook {
  QFont font;
  QFont bold;
  QColor row_bg;
  QColor row_fg;
  QColor header_bg;
  QColor header_fg;
  int row_height = 0;
  int header_height = 0;
  // The widths of columns 0 to 4 for the current rows width: every column but Details as wide
  // as its widest cell (at least its minimum), Details the rest.
  std::array<int, USAGE_COLUMNS> widths{};
  std::array<int, USAGE_COLUMNS> natural{};  // widest cell of each column, with its padding
  int rows_width = 0;
  void fit(int width);
  // Makes room for a row's cells; true when a column grew.
  bool measure(const UsageRowTexts& texts);
};

// A row as it is drawn: its cells and its key.
struct DrawnRow {
  UsageRowTexts texts;
  std::string key;
};

// One painted row.
class UsageRowWidget final : public QWidget {
 public:
  UsageRowWidget(QWidget* parent, std::shared_ptr<const UsageLook> look, DrawnRow row);
  const UsageRowTexts& texts() const { return row_.texts; }
  const std::string& key() const { return row_.key; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const UsageLook> look_;
  DrawnRow row_;
};

// The header row, painted with the rows' columns.
class UsageHeaderWidget final : public QWidget {
 public:
  UsageHeaderWidget(QWidget* parent, std::shared_ptr<const UsageLook> look);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const UsageLook> look_;
};

// The rows frame inside the log canvas: its rows top to bottom, 2 px apart, as wide as the
// frame; the frame is exactly as tall as its rows.
class UsageRowsFrame final : public QWidget {
 public:
  UsageRowsFrame(QWidget* parent, std::shared_ptr<UsageLook> look);
  int count() const { return static_cast<int>(rows_.size()); }
  UsageRowWidget* row(int i) const;
  // Adds rows below the last one (shown when the frame is).
  void append(const std::vector<DrawnRow>& rows);
  // Puts each row above the current top row, oldest first, so the last one ends on top.
  void insert_top(const std::vector<DrawnRow>& oldest_first);
  // The row at the top of the view scrolled by `offset` px, or nullptr.
  UsageRowWidget* row_at(int offset) const;
  void remove_bottom();
  void clear();
  int content_height() const;
  // Places every row for the frame's width.
  void relayout();

 private:
  void place(int index, UsageRowWidget* row);

  std::shared_ptr<UsageLook> look_;
  std::vector<QPointer<UsageRowWidget>> rows_;
};

// What the log takes from its section.
struct UsageLogEnv {
  QPointer<MenuWindow> win;
  QPointer<QFrame> host;  // the log host of the section
  velloq::theme::ColorMap colors;
  QFont label_font;  // _menu_label_font: the messages
  QFont note_font;   // _menu_note_font: the debug line
  QFont log_font;
  QFont log_bold_font;
  // The details link of the credit cards, made anew by each rebuild.
  std::function<QWidget*(QWidget* parent)> make_details_link;
};

class UsageLog : public std::enable_shared_from_this<UsageLog> {
 public:
  static std::shared_ptr<UsageLog> create(UsageLogEnv env);
  ~UsageLog();

  // The full rebuild (registered as usage_rebuild).
  void _rebuild_usage_view();
  // The refreshers a rebuild registers as usage_incremental_refresh: the first while rows are
  // shown, the second while a message is.
  void _incremental_refresh();
  void _refresh_from_empty();
  // Fits the canvas's scroll region to the rows and shows the scroll bar only past 2 px of
  // overflow.
  void _sync_scroll_region();

  // ---- what it shows ----
  bool showing_rows() const { return showing_rows_; }
  QScrollArea* canvas() const { return canvas_; }
  UsageRowsFrame* rows_frame() const { return rows_; }
  QLabel* message() const { return message_; }
  QLabel* debug_line() const { return debug_; }
  const std::unordered_set<std::string>& rendered_keys() const { return rendered_; }

  UsageLog(const UsageLog&) = delete;
  UsageLog& operator=(const UsageLog&) = delete;

 private:
  explicit UsageLog(UsageLogEnv env);
  void register_refresher(bool rows);
  void draw_rows(const std::vector<json>& rows, std::size_t limit);
  void build_table(QWidget* content);
  void watchdog_look(std::uint64_t generation, int looks_left);
  void scroll_to_top();

  UsageLogEnv env_;
  std::shared_ptr<UsageLook> look_;
  QPointer<QWidget> content_;
  QPointer<QLabel> debug_;
  QPointer<QLabel> message_;
  QPointer<UsageHeaderWidget> header_;
  QPointer<QScrollArea> canvas_;
  QPointer<UsageRowsFrame> rows_;
  std::unordered_set<std::string> rendered_;
  bool showing_rows_ = false;
  bool syncing_ = false;
  std::uint64_t generation_ = 0;
  core::TaskId watchdog_ = 0;
};

// The rows to draw from the cache now: its records without the today marker, newest first.
std::vector<json> current_usage_rows();

}  // namespace menu::sections
