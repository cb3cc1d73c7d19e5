#pragma once
// Spin to Win and the perks store as rules: the ten prizes of the strip, the strip's geometry
// and the eased run to the won slot, when the spin button may be pressed, the prize toasts, the
// perks with their prices, the active-boost map and the active discount, the action a perk card
// offers, the remaining-time text, and recording a bought boost in the settings' list.
//
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rewards {

using json = nlohmann::ordered_json;

inline constexpr const char* SPIN_PATH = "/spin";
inline constexpr const char* PERKS_BUY_PATH = "/perks/buy";
inline constexpr const char* PERKS_BOOST_PATH = "/perks/activate-boost";
inline constexpr const char* PERKS_DISCOUNT_PATH = "/perks/activate-discount";
inline constexpr std::int64_t SPIN_COST_RC = 20;

// ---- the strip ----
inline constexpr int SLOT_W = 76;
inline constexpr int SLOT_H = 88;
inline constexpr int SLOT_COUNT = 10;
inline constexpr int STRIP_LEN = SLOT_W * SLOT_COUNT;  // 760
inline constexpr int ROULETTE_W = 530;
inline constexpr int ROULETTE_H = SLOT_H + 16;  // 104
inline constexpr int POINTER_X = 265;
inline constexpr int SPIN_TURNS = 3;
inline constexpr int SPIN_LAST_FRAME = 72;
inline constexpr int SPIN_FRAME_MS = 16;
inline constexpr int FLASH_STEPS = 6;
inline constexpr int FLASH_MS = 140;

struct Prize {
  const char* label;
  const char* icon;
  const char* fill;  // "accent": the theme's accent colour
  const char* text;
};
const std::vector<Prize>& ROULETTE_PRIZES();

// The offset that puts the slot's centre under the pointers (slot·76 + 38 − 265), and the final
// offset of a spin to it: three turns and the remainder of that modulo 760.
int spin_target_offset(int slot);
int spin_final_offset(int slot);
// The strip offset of one frame (0 to 72) of the run to `final_offset`, cubic ease-out.
int spin_frame_offset(int final_offset, int frame);

// The RC figure of the spin button: reward balance (cached, then setting), then total balance
// (cached, then setting), first non-zero; and whether the button is enabled.
std::int64_t spin_rc_figure(const json& cached_rc, const json& settings_rc,
                            const json& cached_credits, const json& settings_credits);
bool spin_enabled(std::int64_t rc_figure, bool spinning);

struct ToastText {
  std::string kind;  // "info" or "success"
  std::string text;
  bool operator==(const ToastText&) const = default;
};
ToastText prize_toast(const std::string& prize_label, const json& credits_awarded);

// ---- the store ----
enum class PerkKind { credits, boost, discount };
struct Perk {
  const char* name;
  const char* desc;
  std::int64_t cost;
  PerkKind kind;
  const char* boost_type;  // "" for discounts
  double boost_value;      // 0 for discounts
  std::int64_t disc_pct;   // 0 but for discounts
};
const std::vector<Perk>& RW_PERKS();

// Boost type ":" whole part of the value -> the earliest expiry (epoch seconds) among the
// unexpired entries.
using BoostMap = std::map<std::string, std::int64_t>;
std::string boost_key(const std::string& type, double value);
BoostMap active_boost_map(const json& boosts, double now);

struct ActiveDiscount {
  std::int64_t pct = 0;
  double expires_at = 0;  // epoch seconds
};
std::optional<ActiveDiscount> active_discount(const json& discount_pct, const json& expires_at,
                                              double now);

// The store's RC balance: reward balance (cached, else setting), whole part, at least 0.
std::int64_t store_rc_balance(const json& cached_rc, const json& settings_rc);

// "Expired", "{d}d {h}h", "{h}h {m}m" or "{m}m" for the seconds left.
std::string _fmt_expiry(double seconds_left);

// What a perk card shows.
struct PerkCardState {
  bool active = false;
  std::optional<std::int64_t> expires_at;  // the boost's or the discount's expiry
  bool affordable = false;
  std::int64_t need = 0;  // cost minus balance when not affordable
};
PerkCardState perk_card_state(const Perk& perk, std::int64_t rc_balance,
                              const std::optional<ActiveDiscount>& discount,
                              const BoostMap& boosts);

// The settings list `active_boosts` with one activation recorded: same-type entries of an
// equal value removed and {boost_type, boost_value, expires_at} appended. Nothing when the
// expiry text cannot be read.
std::optional<json> _inject_active_boost(const json& boosts, const std::string& type,
                                         const json& value, const json& expiry_text);

}  // namespace rewards
