#include "menu/refresher.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

#include "accounts/account_cache.h"
#include "accounts/usage_rows.h"
#include "core/app.h"
#include "core/process_state.h"
#include "menu/menu.h"
#include "velloq/utils.h"

namespace menu {

namespace {

// The Rewards switch (the shipped constant, which only tests turn on).
bool rewards_enabled() {
  return core::ProcessState::rewards_enabled();
}
constexpr std::int64_t DEFAULT_ALLOWANCE = 100;
constexpr const char* NO_VALUE = "--";
// The usage part of a signature for an empty or missing list, or one that could not be read.
constexpr const char* EMPTY_USAGE_MARK = "usage:none";
constexpr char FIELD_SEP = '\x1f';
constexpr double ROOM_EPSILON = 1e-12;
constexpr const char* PLACE_PROPERTY = "_rel_place";

using velloq::utils::trim;

// Runs one step; a failure skips it and is not reported.
template <class F>
void quietly(F&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

std::int64_t saturate(double d) {
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (std::isnan(d)) return 0;
  if (d <= lo) return std::numeric_limits<std::int64_t>::min();
  if (d >= hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(d));
}

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return r;
}

// A decimal number written plainly: a sign, digits with at most one point, an exponent.
std::optional<double> parse_decimal(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t body = i;
  std::size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double out = 0;
  const char* first = text.data() + body;
  const auto r = std::from_chars(first, text.data() + n, out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond a double: a negative exponent means nearly 0, else the largest value of its sign.
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos && e + 1 < n && text[e + 1] == '-') return 0.0;
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (r.ec != std::errc() || r.ptr != text.data() + n) return std::nullopt;
  return text[0] == '-' ? -out : out;
}

bool present(const json& v) {
  return !v.is_null();
}

// A value's text in a signature: empty when missing, zero or empty.
void append_sig(std::string& out, const json& v) {
  if (velloq::utils::truthy(v)) out += v.is_string() ? v.get_ref<const std::string&>() : v.dump();
  out += FIELD_SEP;
}

std::string whole_text(std::int64_t v) {
  return std::to_string(v);
}

std::string balance_text(std::int64_t value, std::int64_t sum) {
  const double share = sum == 0
                           ? 0.0
                           : velloq::utils::round_half_even(100.0 * static_cast<double>(value) /
                                                            static_cast<double>(sum));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld (%.0f%%)", static_cast<long long>(value), share);
  return buf;
}

// ---- the registry ----

void set_label(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

// Writes a value widget: a single label gets the whole text, a two-part cell both its parts.
void _set_value_widget(const std::string& key, const std::string& text) {
  auto it = ACTIVE_MENU_INDICES().find(key);
  if (it == ACTIVE_MENU_INDICES().end()) return;
  if (auto* label = std::get_if<QPointer<QLabel>>(&it->second)) {
    set_label(label->data(), QString::fromStdString(text));
  } else if (auto* cell = std::get_if<TwoPartCell>(&it->second)) {
    const auto [bold, suffix] = _split_value_parts(text);
    if (QLabel* b = cell->_value_parts.first) b->setText(QString::fromStdString(bold));
    if (QLabel* s = cell->_value_parts.second) s->setText(QString::fromStdString(suffix));
  }
}

QWidget* segment(const std::string& key) {
  auto it = ACTIVE_MENU_INDICES().find(key);
  if (it == ACTIVE_MENU_INDICES().end()) return nullptr;
  if (auto* s = std::get_if<BarSegment>(&it->second)) return s->segment.data();
  return nullptr;
}

void call(const std::string& key) {
  if (auto op = index_operation(key)) quietly(op);
}

bool registered_operation(const std::string& key) {
  return static_cast<bool>(index_operation(key));
}

// ---- relative placement ----

void apply_place(QWidget* w) {
  QWidget* parent = w ? w->parentWidget() : nullptr;
  if (!parent) return;
  const QVariant v = w->property(PLACE_PROPERTY);
  if (!v.isValid()) return;
  const QList<QVariant> p = v.toList();
  if (p.size() != 4) return;
  const double pw = parent->width(), ph = parent->height();
  const int x = static_cast<int>(std::lround(p[0].toDouble() * pw));
  const int y = static_cast<int>(std::lround(p[1].toDouble() * ph));
  const int width = static_cast<int>(std::lround(p[2].toDouble() * pw));
  const int height = static_cast<int>(std::lround(p[3].toDouble() * ph));
  w->setGeometry(x, y, std::max(0, width), std::max(0, height));
}

// Keeps the relatively placed children of one parent in place when it is resized.
class RelativePlacer final : public QObject {
 public:
  explicit RelativePlacer(QWidget* parent) : QObject(parent) {
    setObjectName("_relative_placer");
    parent->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize)
      if (auto* parent = qobject_cast<QWidget*>(watched))
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          if (child->property(PLACE_PROPERTY).isValid()) apply_place(child);
    return false;
  }
};

// ---- one run ----

// The values and the signature, read under the cache's lock: no copy of the usage list.
struct Reading {
  CachedValues values;
  std::optional<std::string> signature;
};

void copy_values(const accounts::cache::AccountDataCache& c, CachedValues& v) {
  v.credits = c.cached_credits;
  v.subscription_balance = c.cached_subscription_credits_balance;
  v.reward_balance = c.cached_reward_credits_balance;
  v.manual_balance = c.cached_manual_credits_balance;
  v.plan_credits_per_month = c.cached_plan_credits_per_month;
  v.spent_today = c.cached_credits_spent_today;
  v.spent_month = c.cached_credits_spent_this_month;
  v.reward_earned_month = c.cached_reward_credits_earned_this_month;
  v.manual_earned_month = c.cached_manual_credits_earned_this_month;
  v.user_id = c.cached_user_id;
}

Reading read_cache() {
  Reading r;
  accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
    CachedValues& v = r.values;
    copy_values(c, v);
    try {
      r.signature = _uam_signature(v, c.cached_usage);
    } catch (...) {
      r.signature.reset();
    }
  });
  return r;
}

std::string read_usage_signature(bool& has_rows) {
  std::string sig = EMPTY_USAGE_MARK;
  has_rows = false;
  accounts::cache::with_account_cache([&](accounts::cache::AccountDataCache& c) {
    has_rows = c.cached_usage.is_array() && !c.cached_usage.empty();
    sig = _usage_refresh_signature(c.cached_usage);
  });
  return sig;
}

json setting(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key) : json();
}

void write_values(const MenuFigures& f) {
  quietly([&] { _set_value_widget("support_id", f.support_id); });
  quietly([&] { _set_value_widget("usage_sub_remaining", f.sub_remaining); });
  quietly([&] { _set_value_widget("usage_spent_today", f.spent_today); });
  quietly([&] { _set_value_widget("usage_spent_month", f.spent_month); });
  quietly([&] { _set_value_widget("usage_manual_month", f.manual_month); });
  quietly([&] { _set_value_widget("usage_rewards_month", f.rewards_month); });
  quietly([&] { _set_value_widget("usage_subscription_balance", f.subscription_balance); });
  quietly([&] { _set_value_widget("usage_manual_balance", f.manual_balance); });
  quietly([&] { _set_value_widget("usage_rewards_balance", f.rewards_balance); });
}

void place_bar(const MenuFigures& f) {
  QWidget* sub = segment("usage_bar_seg_sub");
  QWidget* reward = segment("usage_bar_seg_reward");
  QWidget* manual = segment("usage_bar_seg_manual");
  if (!sub || !reward || !manual) return;
  quietly([&] { place_relative(sub, f.seg_sub.x, 0.0, f.seg_sub.width, 1.0); });
  quietly([&] { place_relative(reward, f.seg_reward.x, 0.0, f.seg_reward.width, 1.0); });
  quietly([&] { place_relative(manual, f.seg_manual.x, 0.0, f.seg_manual.width, 1.0); });
}

void refresh_active_section(const QPointer<MenuWindow>& win, const std::string& active) {
  if (active == "usage") {
    call("activity_credits_bar");
    if (!_popup_exists(win)) return;
    bool has_rows = false;
    std::string sig = EMPTY_USAGE_MARK;
    quietly([&] { sig = read_usage_signature(has_rows); });
    if (sig == win->_usage_last_refresh_sig) return;
    win->_usage_last_refresh_sig = sig;
    if (registered_operation("usage_incremental_refresh"))
      call("usage_incremental_refresh");
    else if (has_rows)
      call("usage_rebuild");
  } else if (active == "rewards") {
    // Only shown while the Rewards programme is on.
    call("rewards_balance_refresh");
    call("spin_state_refresh");
  }
}

void forget_window() {
  menu_refs().ACTIVE_MENU = nullptr;
  ACTIVE_MENU_INDICES().clear();
}

}  // namespace

// ---- the rules ----

CachedValues cached_values() {
  CachedValues v;
  accounts::cache::with_account_cache(
      [&](accounts::cache::AccountDataCache& c) { copy_values(c, v); });
  return v;
}

std::int64_t _n(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float:
      return saturate(value.get<double>());
    case json::value_t::string: {
      const std::string t = trim(value.get_ref<const std::string&>());
      if (t.empty()) return 0;
      const auto d = parse_decimal(t);
      return d ? saturate(*d) : 0;
    }
    default:
      return 0;
  }
}

std::string _fmt_support_id(const json& cached_user_id, const json& settings_user_id) {
  const auto missing = [](const json& v) {
    return v.is_null() || (v.is_string() && trim(v.get_ref<const std::string&>()).empty());
  };
  const json& id = missing(cached_user_id) ? settings_user_id : cached_user_id;
  if (id.is_null()) return NO_VALUE;
  if (id.is_number()) {
    if (const auto whole = velloq::utils::whole_number(id)) return "QZ-" + std::to_string(*whole);
    const double d = id.get<double>();
    if (std::isfinite(d)) {
      char buf[400];
      std::snprintf(buf, sizeof buf, "QZ-%.0f", std::trunc(d));
      return buf;
    }
  }
  if (id.is_string())
    if (const auto whole = velloq::utils::whole_number(id)) return "QZ-" + std::to_string(*whole);
  const std::string text = trim(id.is_string() ? id.get_ref<const std::string&>() : id.dump());
  return text.empty() ? NO_VALUE : text;
}

std::pair<std::string, std::string> _split_value_parts(const std::string& text) {
  const std::size_t open = text.find(" (");
  if (!text.empty() && text.back() == ')' && open != std::string::npos && open > 0)
    return {text.substr(0, open), text.substr(open)};
  return {text, ""};
}

MenuFigures derive_menu_figures(const CachedValues& v, const json& max_credits,
                                const json& settings_user_id, bool rewards_enabled) {
  MenuFigures f;
  f.buckets_known =
      present(v.subscription_balance) || present(v.reward_balance) || present(v.manual_balance);
  std::int64_t s = std::max<std::int64_t>(0, _n(v.subscription_balance));
  std::int64_t r = std::max<std::int64_t>(0, _n(v.reward_balance));
  const std::int64_t m = std::max<std::int64_t>(0, _n(v.manual_balance));
  if (!rewards_enabled) {
    s = add(s, r);
    r = 0;
  }
  f.subscription = s;
  f.reward = r;
  f.manual = m;
  const std::int64_t sum = add(add(r, m), s);
  f.total = f.buckets_known ? sum : _n(v.credits);

  const std::int64_t plan = _n(v.plan_credits_per_month);
  const std::int64_t fallback = _n(max_credits.is_null() ? json(DEFAULT_ALLOWANCE) : max_credits);
  if (present(v.plan_credits_per_month) && plan > 0)
    f.allowance = plan;
  else if (fallback != 0)
    f.allowance = fallback;
  else
    f.allowance = DEFAULT_ALLOWANCE;
  const double a = static_cast<double>(f.allowance);
  const double filled = std::max(0.0, std::min(static_cast<double>(f.total), a)) / a;
  f.fill = std::clamp(filled, 0.0, 1.0);

  f.support_id = _fmt_support_id(v.user_id, settings_user_id);
  f.sub_remaining = whole_text(std::max<std::int64_t>(0, _n(v.subscription_balance)));
  f.spent_today = whole_text(_n(v.spent_today));
  f.spent_month = whole_text(_n(v.spent_month));
  f.manual_month =
      present(v.manual_earned_month) ? "+" + whole_text(_n(v.manual_earned_month)) : NO_VALUE;
  f.rewards_month =
      present(v.reward_earned_month) ? "+" + whole_text(_n(v.reward_earned_month)) : NO_VALUE;

  if (!f.buckets_known) {
    f.subscription_balance = f.manual_balance = f.rewards_balance = NO_VALUE;
    f.seg_sub = {0.0, f.fill};
    return f;
  }
  f.subscription_balance = balance_text(s, sum);
  f.manual_balance = balance_text(m, sum);
  f.rewards_balance = balance_text(r, sum);
  if (sum == 0) return f;

  // Largest first; equal values keep the order reward, manual, subscription.
  std::array<std::pair<std::int64_t, SegmentPlace*>, 3> order = {
      {{r, &f.seg_reward}, {m, &f.seg_manual}, {s, &f.seg_sub}}};
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a1, const auto& b1) { return a1.first > b1.first; });
  double x = 0.0, room = f.fill;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [value, place] = order[i];
    if (value == 0 || room <= ROOM_EPSILON) continue;  // stays empty at the left edge
    double width = f.fill * static_cast<double>(value) / static_cast<double>(sum);
    width = i + 1 == order.size() ? room : std::min(width, room);
    *place = {x, width};
    x += width;
    room -= width;
  }
  return f;
}

std::string _uam_signature(const CachedValues& v, const json& usage) {
  std::string sig;
  sig.reserve(160);
  for (const json* value :
       {&v.credits, &v.reward_balance, &v.manual_balance, &v.subscription_balance,
        &v.plan_credits_per_month, &v.spent_today, &v.spent_month, &v.reward_earned_month,
        &v.manual_earned_month, &v.user_id})
    append_sig(sig, *value);
  if (!usage.is_array() || usage.empty()) {
    sig += EMPTY_USAGE_MARK;
    return sig;
  }
  sig += std::to_string(usage.size());
  sig += FIELD_SEP;
  const json& first = usage.front();
  if (first.is_object())
    for (const char* field : {"timestamp", "action", "credits_used"}) {
      auto it = first.find(field);
      if (it != first.end())
        sig += it->is_string() ? it->get_ref<const std::string&>() : it->dump();
      sig += FIELD_SEP;
    }
  return sig;
}

std::string _usage_refresh_signature(const json& usage) {
  try {
    if (!usage.is_array() || usage.empty()) return EMPTY_USAGE_MARK;
    std::int64_t newest = 0;
    const json* newest_row = nullptr;
    for (const json& row : usage) {
      if (!row.is_object()) continue;  // counts as an empty record: no time
      auto ts = row.find("timestamp");
      const std::int64_t t = ts == row.end() ? 0 : saturate(accounts::_activity_ts_epoch(*ts));
      if (t > newest) {
        newest = t;
        newest_row = &row;
      }
    }
    std::string sig = std::to_string(usage.size());
    sig += FIELD_SEP;
    sig += std::to_string(newest);
    if (newest_row)
      for (const char* field : {"timestamp", "action", "credits_used"}) {
        sig += FIELD_SEP;
        auto it = newest_row->find(field);
        if (it != newest_row->end())
          sig += it->is_string() ? it->get_ref<const std::string&>() : it->dump();
      }
    return sig;
  } catch (...) {
    return EMPTY_USAGE_MARK;
  }
}

// ---- the run ----

void _update_active_menu_from_cache() {
  const QPointer<MenuWindow> win = menu_refs().ACTIVE_MENU;
  if (!win || win->_menu_destroyed) {
    // Never built, or gone: a registry left from a window deleted elsewhere goes with it.
    if (!ACTIVE_MENU_INDICES().empty() || !menu_refs().ACTIVE_MENU.isNull()) forget_window();
    return;
  }
  try {
    const Reading reading = read_cache();
    if (reading.signature) {
      if (*reading.signature == win->_uam_state_key) return;
      win->_uam_state_key = *reading.signature;
    }
    const std::string active = velloq::utils::lower_trimmed(win->_active_section);
    const MenuFigures figures = derive_menu_figures(reading.values, setting("max_credits"),
                                                    setting("user_id"), rewards_enabled());
    write_values(figures);
    quietly([&] { place_bar(figures); });
    refresh_active_section(win, active);
  } catch (...) {
    forget_window();
  }
}

void place_relative(QWidget* widget, double rel_x, double rel_y, double rel_width,
                    double rel_height) {
  if (!widget) return;
  widget->setProperty(PLACE_PROPERTY, QList<QVariant>{rel_x, rel_y, rel_width, rel_height});
  if (QWidget* parent = widget->parentWidget();
      parent && !parent->findChild<RelativePlacer*>("_relative_placer", Qt::FindDirectChildrenOnly))
    new RelativePlacer(parent);
  apply_place(widget);
}

}  // namespace menu
