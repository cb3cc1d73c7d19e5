#pragma once
// The Rewards section of the menu window (section key `rewards`): a tab bar (Missions, Quests,
// Perks, Guide, the balance pill and a "?" that opens the Guide) above the chosen tab's content.
// Missions holds the streak card and the Daily Challenge, Quests the Limited Time quests, Perks
// Spin to Win and the perks store, Guide the rules and the level table. A fifth frame, the invite
// view, is built beside the tabs but no control shows it; its referral load still runs on the
// first entry of each window, because the Account section's referral form reads what it saves.
//
// The section is built at every full menu build, whether the programme is on or not; while
// core::ProcessState::rewards_enabled() is false nothing reaches it (no sidebar row, navigation
// shows the default section) and its quest loader is a no-op.
//
// User-interface thread only; the service calls run on workers and hand their replies back
// through ui_post, dropped once the window is gone.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "menu/menu_window.h"
#include "menu/shell.h"
#include "rewards/figures.h"
#include "rewards/perks.h"
#include "rewards/quests.h"
#include "rewards/roulette.h"

namespace rewards {

using json = nlohmann::ordered_json;

inline constexpr const char* REWARDS_KEY = "rewards";
inline const std::vector<std::string> RW_TABS = {"Missions", "Quests", "Perks", "Guide"};

// ---- timings ----
inline constexpr int QUEST_TOKEN_RETRIES = 10;
inline constexpr int QUEST_TOKEN_RETRY_MS = 700;
inline constexpr int QUEST_RENDER_DELAY_MS = 90;
inline constexpr int PROGRESS_RENDER_DELAY_MS = 70;
inline constexpr int QUEST_SILENT_RETRY_MS = 1200;
inline constexpr double QUESTS_CONNECT_S = 3.05;
inline constexpr double QUESTS_READ_S = 15.0;
inline constexpr double REVIEW_CLAIM_READ_S = 10.0;
inline constexpr double SPIN_READ_S = 15.0;
inline constexpr double PERKS_READ_S = 10.0;
inline constexpr double REFERRAL_SUMMARY_READ_S = 25.0;
inline constexpr double REFERRAL_HISTORY_READ_S = 15.0;
inline constexpr double REFERRAL_REDEEM_READ_S = 25.0;
inline constexpr int REFERRAL_HISTORY_DELAY_MS = 50;
inline constexpr std::size_t SPIN_ERROR_MAX_CHARS = 120;

// ---- the colours ----
struct RwPalette {
  std::string separator, section_bg, card, accent, muted, fg, deep, hover;
  std::string tab_on_bg, tab_on_fg, tab_bg, tab_fg;
};
RwPalette rw_palette(const velloq::theme::ColorMap& colors);

// ---- the widget kit ----
// A flat button in `font`: white text, no border, 10 by 4 px margins, hand cursor; fill by
// variant ("primary" and any other the accent, "success" #22C55E, "neutral" #374151).
QPushButton* _rw_pill_btn(QWidget* parent, const QString& text, const std::string& variant,
                          std::function<void()> action, const std::string& state, const QFont& font,
                          const std::string& accent);
// The button's fill while the pointer is over it: `hover`, else its fill 18 % toward white.
void _rw_hover_btn(QPushButton* button, const std::optional<std::string>& hover = std::nullopt);
// A tooltip on the widget and its present descendants (a later one replaces it), kept in the
// window's _rw_tooltips.
void _rw_attach_tooltip(menu::MenuWindow* win, QWidget* widget, const QString& text);
// A label with the coin of that size on `background`, else "🪙" in amber in `fallback_font`.
QLabel* _rw_coin_lbl(QWidget* parent, const std::string& background, int size,
                     const QFont& fallback_font);
struct Accordion {
  QFrame* body = nullptr;
  std::function<void()> toggle;
  std::function<void(int)> set_badge;
  std::shared_ptr<bool> open;
};
Accordion _rw_accordion(QWidget* parent, const RwPalette& pal, const QFont& bold_font,
                        const QString& title, const QString& emoji, int count, bool open_at_first,
                        std::function<void()> on_toggle);
QFrame* _rw_progress_bar(QWidget* parent, double fraction, const std::string& track = "#374151",
                         const std::string& fill = "", int height = 8,
                         const std::string& accent = "#51A2FF");
// The card frame and its inner frame.
std::pair<QFrame*, QFrame*> _rw_card(QWidget* parent, const RwPalette& pal, int gap_below = 10);

class RewardsSection;
// The section the window holds now, or nullptr.
RewardsSection* rewards_section_of(const menu::MenuWindow* win);

// The builder of the `rewards` section and its registration with the menu shell.
void build_rewards_section(menu::MenuBuildContext& ctx);
void register_rewards_section();

// What the tests read and press of a built section.
class RewardsSection : public std::enable_shared_from_this<RewardsSection> {
 public:
  static std::shared_ptr<RewardsSection> build(menu::MenuBuildContext& ctx);

  // ---- tabs ----
  void _rw_render_tabs();
  QString _rw_tab_text(std::size_t idx) const;
  void _rw_switch_tab(int idx);
  void _rw_open_guide_tab();
  void _rw_resync_section(int delay_ms = 0);
  void _rw_force_top(int delay_ms = 0);
  void _rw_inner_sync();
  int active_tab() const { return active_tab_; }
  std::vector<QString> tab_captions() const;
  QLabel* help_control() const { return help_; }
  QFrame* tab_frame(int idx) const;
  QFrame* invite_frame() const { return invite_; }

  // ---- levels, streak, balance ----
  void _rw_render_balance();
  void _rw_render_progress();
  void _rw_render_progress_and_bind();
  void _rw_render_guide();
  QString balance_xp_text() const;
  QString balance_rc_text() const;
  std::vector<QString> streak_cells() const;

  // ---- quests ----
  void _rw_load_quests_async(bool silent = false);
  void _rw_schedule_quest_render(const json& list, int delay_ms = QUEST_RENDER_DELAY_MS);
  void _rw_render_quest_cards(const json& list);
  void _rw_quest_set_badge(std::optional<int> count);
  void _rw_claim_quest(const std::string& quest_id);
  int quest_badge() const { return quest_badge_; }
  int quest_renders() const { return quest_renders_; }
  QFrame* quests_host() const { return quests_host_; }
  QFrame* daily_host() const { return daily_host_; }
  // Claim buttons by quest id (of the latest render).
  QPushButton* claim_button(const std::string& quest_id) const;

  // ---- spin and perks ----
  void _rw_update_spin_state();
  void _rw_do_spin();
  void _toggle_spin_details();
  void _rw_render_perks();
  Roulette* roulette() const { return roulette_; }
  QPushButton* spin_button() const { return spin_btn_; }
  bool spinning() const { return spinning_; }
  int last_spin_final_offset() const { return last_spin_final_; }
  // The perk cards of the latest store drawing, by perk name: the card and its action button
  // (nullptr when it offers none).
  QFrame* perk_card(const std::string& name) const;
  QPushButton* perk_button(const std::string& name) const;
  void activate_perk(const Perk& perk);

  // ---- invite view ----
  void _ensure_referral_link_loaded();
  void _load_referral_link_async();
  void _load_ref_log_async();
  void _rw_render_ref_slots();
  void _rw_render_ref_log(const json& referrals);
  void _rw_copy_link();
  void _rw_redeem_code();
  QLineEdit* ref_link_entry() const { return ref_link_; }
  QLineEdit* ref_code_entry() const { return ref_code_; }
  std::vector<QString> ref_slot_texts() const;
  QLabel* ref_header() const { return ref_header_; }
  QLabel* ref_count_line() const { return ref_count_; }

 private:
  RewardsSection() = default;
  template <class F>
  void on_ui(F&& fn) const;
  bool start_worker(const char* name, std::function<void()> body) const;
  core::TaskId after(int ms, std::function<void()> fn) const;
  bool rewards_active() const;
  FigureSources figure_sources() const;
  void build_tab_bar(QWidget* frame);
  void build_perks_tab();
  void build_invite_view();
  void apply_quest_reply(bool silent, bool failed, const json& fresh);
  void render_quest_group(QFrame* host, bool daily, const QuestGroups& g, double now);
  void render_old_section(QFrame* host, const QString& title, const std::vector<QuestRecord>& old);
  QFrame* render_quest_row(const QuestRecord& q, bool old, QFrame* host);
  void mark_pending(QPushButton* claim);
  void finish_spin(const json& reply);
  void animate_spin(int slot, const json& reply, int frame);
  void flash_step(int step);
  void apply_perk_reply(const Perk& perk, const json& reply, bool ok, const std::string& failure);
  QFrame* perk_card_widget(QWidget* grid, const Perk& perk, std::int64_t rc,
                           const std::optional<ActiveDiscount>& discount, const BoostMap& boosts);
  void apply_referral_summary(const json& summary, const std::string& link);

  QPointer<menu::MenuWindow> win_;
  menu::KitContext kit_;
  velloq::theme::ColorMap colors_;
  RwPalette pal_;
  QFont bold_, small_, desc_, label_, app_bold_;

  // ---- the shell ----
  QPointer<QFrame> frame_;
  QPointer<QFrame> tab_pills_;
  QPointer<QFrame> balance_host_;
  QPointer<QLabel> help_;
  QPointer<QFrame> content_;
  std::vector<QPointer<QFrame>> tabs_;
  QPointer<QFrame> invite_;
  int active_tab_ = 0;
  std::string balance_state_key_;
  const void* balance_host_id_ = nullptr;
  QPointer<QLabel> balance_xp_;
  QPointer<QLabel> balance_rc_;

  // ---- missions and guide ----
  QPointer<QFrame> daily_host_;
  std::vector<QString> streak_cells_;

  // ---- quests ----
  QPointer<QFrame> quests_host_;
  std::optional<json> last_quests_;
  std::optional<QuestStateMap> last_state_;
  std::optional<std::string> last_render_sig_;
  core::TaskId render_job_ = 0;
  json render_list_ = json::array();
  int token_retry_attempt_ = 0;
  int quest_badge_ = 0;
  int quest_renders_ = 0;
  std::map<std::string, QPointer<QPushButton>> claim_buttons_;

  // ---- spin and perks ----
  QPointer<Roulette> roulette_;
  QPointer<QPushButton> spin_btn_;
  QPointer<QLabel> details_link_;
  QPointer<QFrame> details_;
  QPointer<QFrame> store_;
  bool spinning_ = false;
  int last_spin_final_ = 0;
  std::map<std::string, QPointer<QFrame>> perk_cards_;
  std::map<std::string, QPointer<QPushButton>> perk_buttons_;

  // ---- invite view ----
  std::int64_t ref_limit_ = 5;
  std::int64_t ref_credited_ = 0;
  std::int64_t ref_redeemed_ = 0;
  bool referral_link_loaded_ = false;
  bool referral_fetch_inflight_ = false;
  QPointer<QLabel> ref_header_;
  QPointer<QLabel> ref_count_;
  QPointer<QFrame> ref_slots_;
  QPointer<QLineEdit> ref_link_;
  QPointer<QLineEdit> ref_code_;
  QPointer<QFrame> ref_rows_;
};

}  // namespace rewards
