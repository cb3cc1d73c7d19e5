#include "addons/budget_guardrail/budget_guardrail.h"

#include <QDateTime>
#include <QString>
#include <cmath>
#include <limits>

#include "accounts/legal.h"
#include "addons/budget_guardrail/panel.h"
#include "core/logging.h"
#include "velloq/utils.h"

namespace addons::budget_guardrail {

namespace {

// Every hook holds this over its whole load, change and write-back of the counter record, so
// a reconciliation on the refresh worker never loses a reservation made meanwhile.
std::mutex& addon_lock() {
  static std::mutex m;
  return m;
}
// The memory copy of the counter record; guarded by addon_lock().
GuardrailState& memory() {
  static GuardrailState state;
  return state;
}

std::mutex g_clock_mutex;
std::function<std::time_t()> g_clock;

std::time_t now() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock ? g_clock() : std::time(nullptr);
}

std::string format_local(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

bool starts_with(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool ends_with(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// A number or numeric text as a double; nothing otherwise.
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string t = velloq::utils::trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    try {
      std::size_t used = 0;
      const double d = std::stod(t, &used);
      if (used == t.size() && std::isfinite(d)) return d;
    } catch (...) {
    }
  }
  return std::nullopt;
}

double credits_of(const json& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("credits_used");
  if (it == row.end()) return 0;
  return number_of(*it).value_or(0);
}

// ---- the counter record in the add-on's options ----

json options_of(const json& settings) {
  if (!settings.is_object()) return json::object();
  auto configs = settings.find("addons_config");
  if (configs == settings.end() || !configs->is_object()) return json::object();
  auto it = configs->find(ADDON_KEY);
  return (it != configs->end() && it->is_object()) ? *it : json::object();
}

// A field that is absent keeps the memory value; a null one reads as 0 or empty.
void load_field(const json& record, const char* name, long long& into) {
  auto it = record.find(name);
  if (it == record.end()) return;
  if (it->is_null()) {
    into = 0;
    return;
  }
  if (auto n = velloq::utils::whole_number(*it)) into = *n;
}
void load_field(const json& record, const char* name, std::string& into) {
  auto it = record.find(name);
  if (it == record.end()) return;
  if (it->is_null()) {
    into.clear();
    return;
  }
  if (it->is_string()) into = it->get<std::string>();
}

void load_state(const SettingsRef& settings) {
  const json record = settings.read([](const json& s) { return options_of(s); });
  GuardrailState& m = memory();
  load_field(record, "pending_today", m.pending_today);
  load_field(record, "pending_month", m.pending_month);
  load_field(record, "pending_day_key", m.pending_day_key);
  load_field(record, "pending_month_key", m.pending_month_key);
  load_field(record, "last_seen_today", m.last_seen_today);
  load_field(record, "last_seen_month", m.last_seen_month);
  load_field(record, "last_seen_day_key", m.last_seen_day_key);
  load_field(record, "last_seen_month_key", m.last_seen_month_key);
}

// Writes all eight fields into the live options and saves; a failure leaves memory as it is.
void write_state(const SettingsRef& settings, const SaveSettingsFn& save) {
  try {
    const GuardrailState m = memory();
    settings.update([&](json& s) {
      if (!s.is_object()) return;
      json& configs = s["addons_config"];
      if (!configs.is_object()) configs = json::object();
      json& record = configs[ADDON_KEY];
      if (!record.is_object()) record = json::object();
      record["pending_today"] = m.pending_today;
      record["pending_month"] = m.pending_month;
      record["pending_day_key"] = m.pending_day_key;
      record["pending_month_key"] = m.pending_month_key;
      record["last_seen_today"] = m.last_seen_today;
      record["last_seen_month"] = m.last_seen_month;
      record["last_seen_day_key"] = m.last_seen_day_key;
      record["last_seen_month_key"] = m.last_seen_month_key;
    });
    if (save)
      save();
    else
      settings.save();
  } catch (const std::exception& e) {
    core::logging::get_logger("budget_guardrail")
        .warning(std::string("budget guardrail: could not store its counters: ") + e.what());
  } catch (...) {
  }
}

// New day or month: its pending counter starts from 0. True when a key changed.
bool _pending_reset_keys(const std::string& day, const std::string& month) {
  GuardrailState& m = memory();
  bool changed = false;
  if (m.pending_day_key != day) {
    m.pending_day_key = day;
    m.pending_today = 0;
    changed = true;
  }
  if (m.pending_month_key != month) {
    m.pending_month_key = month;
    m.pending_month = 0;
    changed = true;
  }
  return changed;
}

std::optional<long long> limit_of(const json& settings, const char* key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  return it == settings.end() ? std::nullopt : _parse_budget(*it);
}

std::string used_text(double value) {
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

class BudgetGuardrailAddon final : public AddonBase<BudgetGuardrailAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{
        {"id", ADDON_KEY},
        {"title", "Budget guardrail"},
        {"hidden", false},
        {"description",
         "Set a daily or monthly safety limit so the app warns you and stops before you spend "
         "too many credits."},
        {"use_case", "Use case: Great when you want to avoid surprise credit spending."},
        {"category", "ai_tuning"},
        {"icon_key", "credit"},
        {"learn_more", accounts::legal::product_site_url() + "/help#addons"},
        {"steps", json::array({"Enable Budget Guardrail on the addon card.",
                               "Open Settings and set your daily and/or monthly credit limits.",
                               "Save your limits and keep enhancing normally.",
                               "When projected usage crosses a limit, Quorlan warns you and "
                               "blocks new runs until you confirm or adjust limits."})},
    };
  }

  bool precheck_enhance(const PrecheckRuntime& runtime, bool reserve) override {
    std::lock_guard lock(addon_lock());
    load_state(runtime.settings);
    const json limits = runtime.settings.read([](const json& s) {
      json l = json::object();
      for (const char* k :
           {BUDGET_DAILY, BUDGET_MONTHLY, BUDGET_CREDIT_DAILY, BUDGET_CREDIT_MONTHLY}) {
        if (s.is_object() && s.contains(k)) l[k] = s[k];
      }
      return l;
    });
    const auto daily = limit_of(limits, BUDGET_DAILY);
    const auto monthly = limit_of(limits, BUDGET_MONTHLY);
    const auto credit_daily = limit_of(limits, BUDGET_CREDIT_DAILY);
    const auto credit_monthly = limit_of(limits, BUDGET_CREDIT_MONTHLY);
    if (!daily && !monthly && !credit_daily && !credit_monthly) return true;

    const std::time_t t = now();
    const std::string day = local_day_key(t);
    const std::string month = local_month_key(t);
    if (_pending_reset_keys(day, month)) write_state(runtime.settings, runtime.save_settings);

    if (!runtime.usage_cache_valid || runtime.usage_cache_last_day_key != day) {
      if (runtime.refresh_user_info_cache_async) runtime.refresh_user_info_cache_async({}, true);
      if (runtime.warn_toast) runtime.warn_toast(SYNCING_WARNING);
      return false;
    }

    const Counts counts = _compute_enhance_counts_from_usage(runtime.cached_usage, day, month);
    const CreditSums sums = _compute_credit_sums_from_usage(runtime.cached_usage, day, month);
    const GuardrailState& m = memory();
    const long long pend_today = std::max<long long>(0, m.pending_today);
    const long long pend_month = std::max<long long>(0, m.pending_month);
    struct Test {
      std::optional<long long> limit;
      double used;
      const char* label;
    };
    const Test tests[] = {
        {daily, static_cast<double>(counts.today + pend_today), "Daily enhancements"},
        {monthly, static_cast<double>(counts.month + pend_month), "Monthly enhancements"},
        {credit_daily, sums.today + static_cast<double>(pend_today), "Daily credits"},
        {credit_monthly, sums.month + static_cast<double>(pend_month), "Monthly credits"},
    };
    for (const Test& test : tests) {
      if (!test.limit || test.used < static_cast<double>(*test.limit)) continue;
      if (runtime.warn_toast)
        runtime.warn_toast(std::string(BLOCKED_PREFIX) + test.label + " (Used " +
                           used_text(test.used) + "/" + std::to_string(*test.limit) + ")");
      return false;
    }

    if (reserve) {
      memory().pending_today += 1;
      memory().pending_month += 1;
      write_state(runtime.settings, runtime.save_settings);
      // A later precheck that cancels this request gives back the unit reserved here, and only
      // that one: cancelled confirmations must not use up the day's limit.
      if (runtime.undo_when_blocked) {
        SettingsRef settings = runtime.settings;
        SaveSettingsFn save = runtime.save_settings;
        runtime.undo_when_blocked->push_back([settings, save, day, month] {
          std::lock_guard undo_lock(addon_lock());
          load_state(settings);
          GuardrailState& s = memory();
          if (s.pending_day_key == day)
            s.pending_today = std::max<long long>(0, s.pending_today - 1);
          if (s.pending_month_key == month)
            s.pending_month = std::max<long long>(0, s.pending_month - 1);
          write_state(settings, save);
        });
      }
    }
    return true;
  }

  void on_enhance_failed(const FailedRuntime& runtime) override {
    std::lock_guard lock(addon_lock());
    load_state(runtime.settings);
    GuardrailState& m = memory();
    m.pending_today = std::max<long long>(0, m.pending_today - 1);
    m.pending_month = std::max<long long>(0, m.pending_month - 1);
    write_state(runtime.settings, runtime.save_settings);
  }

  void on_usage_refreshed(const UsageRuntime& runtime) override {
    std::lock_guard lock(addon_lock());
    load_state(runtime.settings);
    if (!runtime.cached_usage.is_array()) return;
    const std::time_t t = now();
    const std::string day = local_day_key(t);
    const std::string month = local_month_key(t);
    _pending_reset_keys(day, month);
    const Counts counts = _compute_enhance_counts_from_usage(runtime.cached_usage, day, month);
    GuardrailState& m = memory();
    if (m.last_seen_day_key != day) {
      m.last_seen_day_key = day;
      m.last_seen_today = counts.today;
    } else {
      const long long growth = std::max<long long>(0, counts.today - m.last_seen_today);
      m.pending_today = std::max<long long>(0, m.pending_today - growth);
      m.last_seen_today = counts.today;
    }
    if (m.last_seen_month_key != month) {
      m.last_seen_month_key = month;
      m.last_seen_month = counts.month;
    } else {
      const long long growth = std::max<long long>(0, counts.month - m.last_seen_month);
      m.pending_month = std::max<long long>(0, m.pending_month - growth);
      m.last_seen_month = counts.month;
    }
    write_state(runtime.settings, runtime.save_settings);
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override { render_panel(parent, ui); }
};

}  // namespace

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<BudgetGuardrailAddon>();
}

std::optional<long long> _parse_budget(const json& value) {
  long long n = 0;
  if (value.is_number_integer()) {
    n = value.get<long long>();
  } else if (value.is_number_float()) {
    // A number converts by cutting its fraction off; only a text with a fraction is refused.
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    n = static_cast<long long>(d);
  } else if (value.is_string()) {
    const std::string t = velloq::utils::trim(value.get<std::string>());
    if (t.empty()) return std::nullopt;
    try {
      std::size_t used = 0;
      n = std::stoll(t, &used, 10);
      if (used != t.size()) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (n <= 0) return std::nullopt;
  return n;
}

bool _is_enhance_usage_item(const json& row) {
  if (!row.is_object()) return false;
  std::string action;
  if (auto it = row.find("action"); it != row.end() && it->is_string())
    action = velloq::utils::to_lower_ascii(velloq::utils::trim(it->get<std::string>()));
  for (std::string_view p : {"deposit", "credit_deposit", "reward"})
    if (starts_with(action, p)) return false;
  for (std::string_view p : {"_fast", "_smart", "_manual"})
    if (ends_with(action, p)) return true;
  if (action == "refine" || action == "enhance" || action == "enhance_refine") return true;
  auto it = row.find("credits_used");
  if (it == row.end()) return false;
  const auto credits = number_of(*it);
  return credits && *credits > 0;
}

std::string local_day_key(std::time_t t) {
  return format_local(t, "%Y-%m-%d");
}
std::string local_month_key(std::time_t t) {
  return format_local(t, "%Y-%m");
}

std::optional<std::string> _row_local_day(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("timestamp");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(velloq::utils::trim(it->get<std::string>()));
  if (text.isEmpty()) return std::nullopt;
  // Qt reads a stamp without a zone as local time, "Z" as UTC and an offset as that offset.
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return local_day_key(static_cast<std::time_t>(at.toSecsSinceEpoch()));
}

Counts _compute_enhance_counts_from_usage(const json& rows, const std::string& day_key,
                                          const std::string& month_key) {
  Counts counts;
  if (!rows.is_array()) return counts;
  for (const json& row : rows) {
    if (!_is_enhance_usage_item(row)) continue;
    const auto day = _row_local_day(row);
    if (!day) continue;
    if (*day == day_key) ++counts.today;
    if (day->compare(0, 7, month_key) == 0) ++counts.month;
  }
  return counts;
}

CreditSums _compute_credit_sums_from_usage(const json& rows, const std::string& day_key,
                                           const std::string& month_key) {
  CreditSums sums;
  if (!rows.is_array()) return sums;
  for (const json& row : rows) {
    if (!_is_enhance_usage_item(row)) continue;
    const double credits = credits_of(row);
    if (!(credits > 0)) continue;
    const auto day = _row_local_day(row);
    if (!day) continue;
    if (*day == day_key) sums.today += credits;
    if (day->compare(0, 7, month_key) == 0) sums.month += credits;
  }
  return sums;
}

GuardrailState _budget_guardrail_state() {
  std::lock_guard lock(addon_lock());
  return memory();
}

void set_clock(std::function<std::time_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

json _entry_value(const std::string& text) {
  const std::string t = velloq::utils::trim(text);
  if (t.empty()) return "";
  try {
    std::size_t used = 0;
    const long long n = std::stoll(t, &used, 10);
    if (used == t.size()) return n;
  } catch (...) {
  }
  return "";
}

}  // namespace addons::budget_guardrail
