#pragma once
// The Activity section of the menu window (section key `usage`): the signed-in account's
// credits and history. Top to bottom: the summary card (the credits remaining out of the
// period's credits, and a bar that divides the remaining credits among the subscription,
// reward and manual buckets), the details card (each bucket's balance and share, earned this
// month, spent today and this month, and the administrator tools), hidden until the details
// link opens it, and the log host with the usage log (menu/sections/usage_log.h).
//
// Every figure comes from the account data cache and the settings; the menu's live refresher
// keeps them current in place through the widgets the section registers, with the same text
// rules the build uses (menu/refresher.h). While the Rewards programme is off, reward credits
// count as subscription credits and no reward row is built.
//
// User-interface thread only.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "menu/refresher.h"
#include "menu/sections/admin_tools.h"
#include "menu/sections/usage_log.h"
#include "menu/shell.h"

namespace menu::sections {

using json = nlohmann::ordered_json;

inline constexpr const char* SUBSCRIPTION_COLOUR = "#2F74FF";
inline constexpr const char* REWARD_FALLBACK_COLOUR = "#4FA3FF";
inline constexpr const char* MANUAL_COLOUR = "#9DD9FF";
inline constexpr const char* MORE_CREDITS_TEXT = "More about credits and discounts";
inline constexpr const char* LESS_CREDITS_TEXT = "Less about credits and discounts";
inline constexpr int TRACK_HEIGHT = 7;
// The bar is placed again this long after every build.
inline constexpr std::array<int, 3> BAR_AFTER_BUILD_MS = {80, 350, 800};

// The summary card's figure and its bar's three segments (fractions of the track).
struct ActivitySummary {
  std::string figure;
  SegmentPlace subscription;
  SegmentPlace reward;
  SegmentPlace manual;
  bool operator==(const ActivitySummary&) const = default;
};
// From the cached credits, the setting `max_credits` and the three balances: "r/a  (p%)" with
// the share to the nearest whole percent (halves to even, at most 100), and the segments laid
// left to right in the order subscription, reward, manual.
ActivitySummary activity_summary(const json& cached_credits, const json& max_credits,
                                 const json& subscription, const json& reward, const json& manual,
                                 bool rewards_enabled);

// The details card; its open flag belongs to it, so an opened card stays open through log
// rebuilds and through closing and reopening the menu, until the next full build.
class DetailsCard : public QFrame {
 public:
  using QFrame::QFrame;
  bool _details_visible = false;
};

// The section of one build.
class ActivitySection : public std::enable_shared_from_this<ActivitySection> {
 public:
  // Builds the section into the build's frame for `usage` and registers its live widgets.
  static std::shared_ptr<ActivitySection> build(MenuBuildContext& ctx, bool rewards_enabled);

  // The figure and bar from the cache (nothing while the track is not laid out yet).
  void _act_place_bar();
  // The cards and the log host laid out again in their order.
  void _ensure_usage_pack_order();
  // Opens or closes the details card.
  void _open_more_credits();
  // The steps when the section is shown.
  void _usage_on_map();
  void _usage_settle_top();

  // ---- parts ----
  QFrame* frame() const { return frame_; }
  QFrame* summary_card() const { return summary_; }
  DetailsCard* details_card() const { return details_; }
  QFrame* log_host() const { return log_host_; }
  QLabel* figure() const { return figure_; }
  QWidget* track() const { return track_; }
  QWidget* segment(int i) const { return segments_[static_cast<std::size_t>(i)]; }
  QLabel* details_link() const { return link_; }
  UsageLog* log() const { return log_.get(); }
  const AdminForm& admin() const { return admin_; }
  // The link for a rebuild of the log: its text follows the card's flag.
  QWidget* make_details_link(QWidget* parent);

 private:
  ActivitySection() = default;
  void print_debug_items() const;
  void print_debug_figures();

  QPointer<MenuWindow> win_;
  QPointer<QFrame> frame_;
  QPointer<QFrame> summary_;
  QPointer<DetailsCard> details_;
  QPointer<QFrame> log_host_;
  QPointer<QLabel> figure_;
  QPointer<QWidget> track_;
  std::array<QPointer<QWidget>, 3> segments_;
  QPointer<QLabel> link_;
  std::shared_ptr<UsageLog> log_;
  AdminForm admin_;
  bool rewards_enabled_ = false;
  QFont link_font_;
  std::string link_colour_;
  int debug_track_width_ = -1;
};

// The builder of the `usage` section (the Rewards switch as the program has it).
void build_activity_section(MenuBuildContext& ctx);
// Registers it with the menu shell.
void register_activity_section();

// The section the window shows now, or nullptr.
ActivitySection* activity_section_of(const MenuWindow* win);

}  // namespace menu::sections
