#include "pipeline/driver.h"

#include <QPointer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "accounts/account_cache.h"
#include "accounts/terms.h"
#include "addons/enhance_precheck.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/loader.h"
#include "pipeline/trigger.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace pipeline::driver {

namespace {

namespace logging = core::logging;
namespace cache = accounts::cache;
namespace toasts = velloq::ui::toasts;
namespace utils = velloq::utils;
using velloq::ai_core::EnhanceOutcome;
using json = velloq::ai_core::json;

constexpr const char* FAILED_MESSAGE = "Error: Enhancement failed.";
constexpr const char* CLIPBOARD_FAILED_MESSAGE = "Failed to copy text to clipboard.";
constexpr const char* OWN_KEY_PROVIDER_PREFIX = "byok_";
constexpr std::int64_t DEFAULT_MAX_CREDITS = 100;

std::atomic<bool>& g_in_progress = core::enhance_in_progress();  // ENHANCE_IN_PROGRESS
std::atomic<bool> g_precheck_in_progress{false};                 // ENHANCE_PRECHECK_IN_PROGRESS
std::uint64_t g_precheck_presses = 0;  // LAST_PRECHECK_PRESSES (user-interface thread)
std::mutex g_mutex;
std::string g_last_enhance_date;
testing::Enhancer g_enhancer;
std::function<void()> g_after_success_hook;

testing::Enhancer enhancer() {
  std::lock_guard lock(g_mutex);
  if (g_enhancer) return g_enhancer;
  return [](const std::string& text, const std::string& source, const std::string& context_key) {
    return velloq::ai_core::enhance_text_with_ai(text, false, std::nullopt, source, context_key);
  };
}

std::string seconds_text(double seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2fs", seconds);
  return buf;
}

std::string ms_text(const json& ms) {
  return seconds_text(ms.get<double>() / 1000.0);
}

// "name:time" pairs of a parts record, joined by commas; pairs without a number are left out.
std::string parts_text(const json& parts) {
  std::string out;
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (!it->is_number()) continue;
    if (!out.empty()) out += ",";
    out += it.key() + ":" + ms_text(*it);
  }
  return out;
}

std::string meta_text(const json& meta, const char* key) {
  if (!meta.is_object()) return "";
  auto it = meta.find(key);
  return (it != meta.end() && it->is_string()) ? it->get<std::string>() : "";
}

std::string provider_of(const json& meta) {
  const std::string p = meta_text(meta, "provider");
  return p.empty() ? "cloud" : p;
}

// Local time texts: "%Y-%m-%d", "%Y-%m-%dT%H:%M:%S", and ISO 8601 with the UTC offset.
struct LocalNow {
  std::string date;
  std::string stamp;
  std::string iso_with_offset;
};
LocalNow local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[16], stamp[32], offset[8];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(offset, sizeof offset, "%z", &tm);  // +hhmm
  std::string off = offset;
  if (off.size() == 5) off.insert(3, ":");
  return {date, stamp, std::string(stamp) + off};
}

// A balance or counter as a whole number: numbers and digit texts, never true or false.
std::optional<std::int64_t> as_whole(const json& v) {
  if (v.is_boolean()) return std::nullopt;
  return utils::whole_number(v);
}

// A spent counter rounded to the nearest whole number (halves to even) plus `spent`; a counter
// that is not a number counts as none.
json add_spent(const json& counter, std::int64_t spent) {
  if (counter.is_number() && !counter.is_boolean())
    return static_cast<std::int64_t>(utils::round_half_even(counter.get<double>())) + spent;
  return spent;
}

void step(const char* what, const std::function<void()>& fn) {
  core::guarded(what, fn);
}

void write_timing_lines(const std::string& mode, const json& meta, double e2e_start,
                        double continuation_start) {
  const std::string provider = provider_of(meta);
  if (auto line = enhance_timing_line(mode, meta)) logging::_print_and_log(*line);

  const double now = e2e_clock_now();
  const double total = now - e2e_start;
  const double ui_finish = now - continuation_start;
  std::string line =
      "[E2E_TIMING] mode=" + mode + " provider=" + provider + " total=" + seconds_text(total);
  const json timings = meta.is_object() ? meta.value("timings", json()) : json();
  if (timings.is_object() && timings.contains("total_ms") && timings["total_ms"].is_number()) {
    const double provider_total = timings["total_ms"].get<double>() / 1000.0;
    line += " provider_total=" + seconds_text(provider_total) +
            " pre_provider=" + seconds_text(std::max(0.0, total - provider_total - ui_finish));
  }
  line += " ui_finish=" + seconds_text(ui_finish);
  logging::_print_and_log(line);
}

void push_own_key_row(const std::string& mode, const json& meta, const std::string& source) {
  const std::string provider = utils::to_lower_ascii(utils::trim(meta_text(meta, "provider")));
  if (provider.rfind(OWN_KEY_PROVIDER_PREFIX, 0) != 0) return;
  std::string row_source = meta_text(meta, "source");
  if (row_source.empty()) row_source = source.empty() ? "unknown" : source;
  const json row{
      {"timestamp", local_now().iso_with_offset},
      {"action", "enhance_" + (mode.empty() || mode == "unknown" ? std::string("fast") : mode)},
      {"source", row_source},
      {"reason", nullptr},
      {"gpt_model", meta_text(meta, "provider")},
      {"prompt_tokens", nullptr},
      {"completion_tokens", nullptr},
      {"total_tokens", nullptr},
      {"cost_usd", nullptr},
      {"status", "success"},
      {"credits_used", 0},
      {"credits_base", nullptr},
      {"credits_saved", nullptr}};
  cache::_push_local_activity_overlay(row);
  core::menu_port().refresh_from_cache();
}

// Books the drop from the cached balance to the balance this reply carried as spent today and
// this month, and holds the new counters as a floor against refreshes. A reply without a
// balance books nothing.
void book_credits(const std::optional<json>& reply_balance) {
  if (!reply_balance) return;
  const auto fresh = as_whole(*reply_balance);
  if (!fresh) return;
  std::optional<json> today, month;
  cache::with_account_cache([&](cache::AccountDataCache& c) {
    const std::int64_t previous = c.cached_credits;
    c.cached_credits = *fresh;
    const std::int64_t spent = std::max<std::int64_t>(0, previous - *fresh);
    if (spent <= 0) return;
    c.cached_credits_spent_today = add_spent(c.cached_credits_spent_today, spent);
    c.cached_credits_spent_this_month = add_spent(c.cached_credits_spent_this_month, spent);
    today = c.cached_credits_spent_today;
    month = c.cached_credits_spent_this_month;
  });
  if (today && month) cache::set_optimistic_spent_floor(*today, *month);
}

void mark_today_in_usage() {
  const LocalNow now = local_now();
  cache::with_account_cache([&](cache::AccountDataCache& c) {
    const json marker{{"timestamp", now.stamp}};
    if (!c.cached_usage.is_array()) {
      c.cached_usage = json::array({marker});
      return;
    }
    for (const auto& row : c.cached_usage) {
      if (!row.is_object()) continue;
      json when = row.value("timestamp", json());
      if (!when.is_string() || when.get<std::string>().empty()) when = row.value("date", json());
      if (when.is_string() && when.get<std::string>().rfind(now.date, 0) == 0) return;
    }
    c.cached_usage.insert(c.cached_usage.begin(), marker);
  });
}

void record_enhance_date() {
  const std::string date = local_now().date;
  {
    std::lock_guard lock(g_mutex);
    g_last_enhance_date = date;
  }
  if (core::App* a = core::current()) a->set_setting("last_enhance_date", date);
}

// After the refresh the success asked for: the menu and the low-credit warnings see the fresh
// balance.
void after_account_refresh() {
  step("menu refresh", [] { core::menu_port().refresh_from_cache(); });
  step("credit thresholds", [] {
    json max_credits = DEFAULT_MAX_CREDITS;
    if (core::App* a = core::current())
      max_credits = a->setting("max_credits", DEFAULT_MAX_CREDITS);
    if (max_credits.is_null()) max_credits = DEFAULT_MAX_CREDITS;
    cache::check_and_notify_credit_thresholds(cache::account_cache().cached_credits, max_credits);
  });
}

// A plain function, so that repeated successes during one refresh share one callback.
void refresh_account_data() {
  cache::refresh_user_info_cache_async(&after_account_refresh, true);
}

// Closes the loader and clears the in-progress flag exactly once, also when a step throws.
class FinishGuard {
 public:
  explicit FinishGuard(QPointer<loader::Loader> l) : loader_(std::move(l)) {}
  ~FinishGuard() { finish(); }
  void finish() {
    if (done_) return;
    done_ = true;
    core::guarded("close loader", [&] {
      if (loader_) loader_->safe_destroy();
    });
    g_in_progress.store(false);
  }

 private:
  QPointer<loader::Loader> loader_;
  bool done_ = false;
};

struct Request {
  std::string text;
  AfterEnhance callback;
  bool copy_to_clipboard = true;
  bool show_success_toast = true;
  std::string source;
  std::string context_key;
  std::string mode;
  double e2e_start = 0;
};

void continuation(const Request& r, QPointer<loader::Loader> l, const EnhanceOutcome& outcome) {
  const double started = e2e_clock_now();
  FinishGuard guard(std::move(l));
  guard.finish();

  if (!outcome.text) {
    step("enhance failure hooks", [] {
      core::App* a = core::current();
      if (!a) return;
      addons::registry().on_enhance_failed(
          addons::FailedRuntime{addons::SettingsRef::of_app(*a), [a] { a->save_settings(); }});
    });
    const std::string error = utils::trim(outcome.error.value_or(""));
    toasts::error_toast(error.empty() ? FAILED_MESSAGE : error);
    return;
  }
  const std::string& result = *outcome.text;

  if (r.copy_to_clipboard) {
    try {
      platform::clipboard().set_text(result);
    } catch (const std::exception& e) {
      logging::root_logger().log_with_trace(logging::Level::ERROR,
                                            "Failed to copy improved text to clipboard", e.what());
      toasts::error_toast(CLIPBOARD_FAILED_MESSAGE);
      return;
    }
  }
  if (r.show_success_toast) toasts::success_toast(COPIED_MESSAGE);
  if (r.callback) step("after-enhance callback", [&] { r.callback(r.text, result); });

  const json meta = outcome.meta.value_or(json::object());
  step("enhance timing lines", [&] { write_timing_lines(r.mode, meta, r.e2e_start, started); });
  step("own-key activity row", [&] { push_own_key_row(r.mode, meta, r.source); });
  step("credit booking", [&] { book_credits(outcome.credits); });
  step("menu refresh", [] { core::menu_port().refresh_from_cache(); });
  step("today marker", [] { mark_today_in_usage(); });
  step("last enhance date", [] { record_enhance_date(); });
  step("account refresh", [] { refresh_account_data(); });
  step("after-success hook", [] {
    std::function<void()> hook;
    {
      std::lock_guard lock(g_mutex);
      hook = g_after_success_hook;
    }
    if (hook) hook();
  });
}

}  // namespace

void set_after_success_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_after_success_hook = std::move(hook);
}

bool ENHANCE_IN_PROGRESS() {
  return g_in_progress.load();
}
bool ENHANCE_PRECHECK_IN_PROGRESS() {
  return g_precheck_in_progress.load();
}

std::uint64_t LAST_PRECHECK_PRESSES() {
  return g_precheck_presses;
}

std::string LOCAL_LAST_ENHANCE_DATE() {
  std::lock_guard lock(g_mutex);
  return g_last_enhance_date;
}

std::optional<std::string> enhance_timing_line(const std::string& mode, const json& meta) {
  if (!meta.is_object()) return std::nullopt;
  const json timings = meta.value("timings", json());
  if (!timings.is_object() || timings.empty()) return std::nullopt;
  for (const char* k : {"total_ms", "openai_ms", "db_ms"})
    if (!timings.contains(k) || !timings[k].is_number()) return std::nullopt;
  std::string line = "[ENHANCE] mode=" + mode + " provider=" + provider_of(meta) +
                     " total=" + ms_text(timings["total_ms"]) +
                     " ai=" + ms_text(timings["openai_ms"]) + " db=" + ms_text(timings["db_ms"]);
  if (timings.contains("preflight_ms") && timings["preflight_ms"].is_number()) {
    line += " preflight=" + ms_text(timings["preflight_ms"]);
    const json parts = timings.value("preflight_parts", json());
    if (parts.is_object() && !parts.empty()) line += " preflight_parts=" + parts_text(parts);
  }
  const json db_parts = timings.value("db_parts", json());
  if (db_parts.is_object() && !db_parts.empty()) line += " db_parts=" + parts_text(db_parts);
  return line;
}

void enhance_and_update_menu(const std::string& selected_text, AfterEnhance after_enhance_callback,
                             bool copy_to_clipboard, bool show_success_toast,
                             const std::optional<std::string>& invocation_source,
                             const std::string& context_key, bool play_start_sound) {
  const double last_start = LAST_ENHANCE_E2E_STARTED_AT();
  const double e2e_start = last_start > 0 ? last_start : e2e_clock_now();

  g_precheck_presses = 0;
  if (g_in_progress.load() || g_precheck_in_progress.load()) {
    toasts::warn_toast(ALREADY_RUNNING_MESSAGE);
    return;
  }

  const bool held =
      core::guarded("terms gate", [&] {
        return accounts::terms::_gate_action_on_tos(
            "enhance_resume",
            [=] {
              enhance_and_update_menu(selected_text, after_enhance_callback, copy_to_clipboard,
                                      show_success_toast, invocation_source, context_key,
                                      play_start_sound);
            },
            "enhancement");
      }).value_or(false);
  if (held) return;

  bool allowed = true;
  {
    g_precheck_in_progress.store(true);
    struct Clear {
      ~Clear() { g_precheck_in_progress.store(false); }
    } clear;
    const auto presses = [] {
      return core::guarded("user presses", [] { return platform::keyboard().user_presses(); })
          .value_or(0);
    };
    const std::uint64_t before = presses();
    allowed = core::guarded("enhance precheck", [&] {
                return addons::_budget_guardrail_precheck_and_reserve(selected_text, true);
              }).value_or(true);
    // Counted here, before the worker starts: what the user types once the request is on its
    // way must not pass for an answer to a precheck's question.
    g_precheck_presses = presses() - before;
  }
  if (!allowed) return;

  core::App* a = core::current();
  if (!a) return;

  Request r;
  r.text = selected_text;
  r.callback = std::move(after_enhance_callback);
  r.copy_to_clipboard = copy_to_clipboard;
  r.show_success_toast = show_success_toast;
  r.source = invocation_source.value_or("");
  if (r.source.empty()) r.source = LAST_INVOKE_SOURCE();
  if (r.source.empty()) r.source = "unknown";
  r.context_key = context_key.empty() ? LAST_CONTEXT_KEY() : context_key;
  r.e2e_start = e2e_start;
  r.mode = core::guarded("mode type", [] {
             core::App* owner = core::current();
             const json m = owner ? owner->state().mode() : json();
             return m.is_object() && m.contains("type") && m["type"].is_string()
                        ? utils::to_lower_ascii(m["type"].get<std::string>())
                        : std::string();
           }).value_or("");
  if (r.mode.empty()) r.mode = "unknown";

  g_in_progress.store(true);
  QPointer<loader::Loader> l =
      core::guarded("show loader", [] { return loader::show_loader(); }).value_or(nullptr);

  auto request = std::make_shared<const Request>(std::move(r));
  const bool started = a->workers().start("enhance", [a, request, l] {
    const auto t0 = std::chrono::steady_clock::now();
    EnhanceOutcome outcome;
    try {
      outcome = enhancer()(request->text, request->source, request->context_key);
    } catch (const std::exception& e) {
      logging::root_logger().log_with_trace(logging::Level::ERROR, "Enhance worker crashed",
                                            e.what());
      outcome = EnhanceOutcome{};
    } catch (...) {
      logging::root_logger().log_with_trace(logging::Level::ERROR, "Enhance worker crashed",
                                            "unknown error");
      outcome = EnhanceOutcome{};
    }
    core::guarded("enhance worker timing", [&] {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      logging::_timing_log("enhance.worker", ms,
                           {{"ok", outcome.text.has_value()},
                            {"mode", request->mode},
                            {"text_len", utils::code_point_length(request->text)}});
    });
    a->ui_post([request, l, outcome] { continuation(*request, l, outcome); });
  });
  if (!started) {
    // No worker: the failure continuation still closes the loader and clears the flag.
    a->ui_post([request, l] { continuation(*request, l, EnhanceOutcome{}); });
  }
}

namespace testing {

void set_enhancer(Enhancer e) {
  std::lock_guard lock(g_mutex);
  g_enhancer = std::move(e);
}

void set_enhance_in_progress(bool on) {
  g_in_progress.store(on);
}

void reset() {
  g_in_progress.store(false);
  g_precheck_in_progress.store(false);
  std::lock_guard lock(g_mutex);
  g_last_enhance_date.clear();
}

}  // namespace testing

}  // namespace pipeline::driver
