#pragma once
// Monitor geometry and the toolbar's remembered position per account.
//
// Rectangles are (x, y, width, height) in pixels of the virtual desktop; x and y are negative on
// monitors left of or above the primary one. A monitor's rectangle is always its full area
// (QScreen::geometry()), never the area left by panels: no placement of the program uses that.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velloq::geometry {

using json = nlohmann::ordered_json;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last row
  bool operator==(const Rect&) const = default;
};

// Where the monitor rectangles come from: Qt's screens in the program, a fixed list in tests.
class MonitorList {
 public:
  virtual ~MonitorList() = default;
  // Full rectangles of every monitor; empty when they cannot be read (no display yet).
  virtual std::vector<Rect> monitors() const = 0;
};

// Installs the list the queries use (nullptr restores Qt's screens, which answer on the
// user-interface thread only and are empty elsewhere). Tests only.
void set_monitor_list(std::unique_ptr<MonitorList> list);

// The rectangle spanning every monitor; (0, 0, screen width, screen height) of the primary
// screen when the monitors give no area, (0, 0, 1920, 1080) without any screen. Never fails.
Rect _virtual_screen_bounds();

// The full rectangle of the monitor holding the point, else of the nearest one (shortest
// distance to its rectangle; on a tie the one listed first). Fractions are cut toward zero; a
// point that is no finite number, or no monitor at all, gives _virtual_screen_bounds().
Rect _monitor_bounds_for_point(double px, double py);

// ---- per-account toolbar positions (setting `pos_by_account`) ----

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Point&) const = default;
};

// The setting `last_login_email`, trimmed and lower-cased; empty when missing or empty.
std::string _pos_account_key(const json& settings);
// The stored position of that account; nothing when there is no account or no usable entry.
std::optional<Point> _load_account_pos(const json& settings);

// The same on the application object's live settings (nothing without one).
std::string _pos_account_key();
std::optional<Point> _load_account_pos();
// Stores (x, y), cut to whole numbers, as the current account's position and saves the
// settings; does nothing without an account. Never fails (the position is then not kept).
void _save_account_pos(double x, double y);

}  // namespace velloq::geometry
