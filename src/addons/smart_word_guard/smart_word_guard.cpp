#include "addons/smart_word_guard/smart_word_guard.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "accounts/legal.h"
#include "addons/local_llm/setup.h"
#include "addons/smart_word_guard/dialog.h"
#include "addons/smart_word_guard/panel.h"
#include "addons/style_db.h"
#include "core/app.h"
#include "core/guarded.h"
#include "velloq/term_rules.h"
#include "velloq/utils.h"

namespace addons::smart_word_guard {

namespace {

constexpr int PSI_BUSY_TIMEOUT_MS = 2000;
constexpr int MAX_TERMS_SENT = 120;
constexpr int MAX_RULES_SENT = 80;

std::mutex g_seam_mutex;
int g_wait_ms = DIALOG_WAIT_SECS * 1000;
ModalDialog g_modal;
AsyncDialog g_async;

json options_of(const json& settings, const char* key) {
  if (!settings.is_object()) return json::object();
  auto configs = settings.find("addons_config");
  if (configs == settings.end() || !configs->is_object()) return json::object();
  auto it = configs->find(key);
  return (it != configs->end() && it->is_object()) ? *it : json::object();
}

bool switch_on(const json& settings, const char* key) {
  if (!settings.is_object()) return false;
  auto it = settings.find("addons");
  if (it == settings.end() || !it->is_object()) return false;
  auto on = it->find(key);
  return on != it->end() && velloq::utils::truthy(*on);
}

long long words_of(const std::string& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  return QString::fromStdString(text).split(blanks, Qt::SkipEmptyParts).size();
}

long long chars_of(const std::string& text) {
  return QString::fromStdString(text).toUcs4().size();
}

long long nearest(double x) {
  return static_cast<long long>(velloq::utils::round_half_even(x));
}

json read_json_text(const json& value) {
  if (value.is_string()) return json::parse(value.get<std::string>());
  return value;
}

std::vector<CreditTier> tiers_from(const json& candidate) {
  std::vector<CreditTier> tiers;
  const json list = read_json_text(candidate);
  if (!list.is_array()) return tiers;
  for (const json& row : list) {
    if (!row.is_object()) continue;
    const auto max_chars = velloq::utils::whole_number(row.value("max_chars", json()));
    const auto credits = velloq::utils::whole_number(row.value("credits", json()));
    if (max_chars && credits && *max_chars > 0 && *credits > 0)
      tiers.push_back({*max_chars, *credits});
  }
  std::stable_sort(tiers.begin(), tiers.end(), [](const CreditTier& a, const CreditTier& b) {
    return a.max_chars < b.max_chars;
  });
  return tiers;
}

long long tier_credits(const std::vector<CreditTier>& tiers, long long chars) {
  if (tiers.empty()) return 1;
  for (const CreditTier& tier : tiers)
    if (tier.max_chars >= chars) return std::max<long long>(1, tier.credits);
  return std::max<long long>(1, tiers.back().credits);
}

long long cloud_credits(const std::string& mode, long long chars) {
  const long long prompt = std::max<long long>(20, nearest(static_cast<double>(chars) / 4.0));
  const double ratio = (mode == "manual" || mode == "refine") ? 0.26 : 0.2;
  const long long completion =
      std::max<long long>(24, nearest(static_cast<double>(prompt) * ratio));
  const long long weighted = prompt + nearest(static_cast<double>(completion) * 2.2);
  return std::max<long long>(1, (weighted + 1499) / 1500);
}

bool on_ui_thread() {
  return !QCoreApplication::instance() ||
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A warning from the precheck: shown at once on the user-interface thread, handed over to it
// from a waiting worker.
void warn(const PrecheckRuntime& runtime, const char* message) {
  if (!runtime.warn_toast) return;
  core::App* app = core::current();
  if (on_ui_thread() || !app) {
    runtime.warn_toast(message);
    return;
  }
  ToastFn toast = runtime.warn_toast;
  const std::string text = message;
  app->ui_post([toast, text] { core::guarded("smart word guard: warning", [&] { toast(text); }); });
}

// The answer of a dialog shown for a waiting worker: the first of the answer and the time-out
// settles it, and the other is ignored.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool confirmed = true;
  void settle(bool answer) {
    std::lock_guard lock(m);
    if (done) return;
    done = true;
    confirmed = answer;
    cv.notify_all();
  }
};

// True to enhance. On the user-interface thread the dialog waits in its own modal loop; a
// worker hands it to the user-interface thread and waits at most the dialog wait.
bool ask(const std::string& message, const PrecheckRuntime& runtime) {
  ModalDialog modal;
  AsyncDialog async;
  int wait_ms = 0;
  {
    std::lock_guard lock(g_seam_mutex);
    modal = g_modal ? g_modal : ModalDialog(_show_dialog_sync);
    async = g_async ? g_async : AsyncDialog(show_dialog_async);
    wait_ms = g_wait_ms;
  }
  core::App* app = core::current();
  if (!app) return true;
  if (on_ui_thread()) return modal(app->root_window(), message);

  auto waiter = std::make_shared<Waiter>();
  app->ui_post([waiter, message, async] {
    // The root window is taken here, on its own thread; a dialog that cannot be shown allows.
    const bool shown = core::guarded("smart word guard: dialog", [&] {
      async(core::root_window(), message, [waiter](bool confirmed) { waiter->settle(confirmed); });
    });
    if (!shown) waiter->settle(true);
  });
  std::unique_lock lock(waiter->m);
  if (!waiter->cv.wait_for(lock, std::chrono::milliseconds(wait_ms),
                           [&] { return waiter->done; })) {
    waiter->done = true;  // the dialog stays open; its later answer is ignored
    lock.unlock();
    warn(runtime, TIMED_OUT_WARNING);
    return true;
  }
  return waiter->confirmed;
}

class SmartWordGuardAddon final : public AddonBase<SmartWordGuardAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return json{
        {"id", ADDON_KEY},
        {"feature_key", ADDON_KEY},
        {"title", "Smart Word Check"},
        {"hidden", false},
        {"description",
         "Protects your writing with a Long Text Warning confirmation plus term rules (blocked "
         "words, must-keep words, and consistency mappings)."},
        {"use_case",
         "Ideal when you need safer AI output: get a Long Text Warning before very large "
         "enhancements, prevent unwanted words, keep key terms exact, and maintain consistent "
         "vocabulary."},
        {"category", "enhancement"},
        {"icon_key", "credit"},
        {"learn_more", accounts::legal::product_site_url() + "/help#smart-word-guard"},
        {"steps",
         json::array(
             {"Enable Zizav Azaz Uzire on the addon card.",
              "Set your word threshold in Settings to keep the existing large-selection "
              "confirmation.",
              "Optional: add Blocked terms (one per line) to keep sensitive words out of results.",
              "Optional: add Must-keep terms (one per line) to preserve important words exactly.",
              "Optional: add Consistency rules with '=' format (Preferred = alternatives, "
              "comma-separated).",
              "Choose strictness (Light, Balanced, Strict) and save. Balanced is recommended for "
              "natural output."})},
    };
  }

  bool precheck_enhance(const PrecheckRuntime& runtime, bool /*reserve*/) override {
    try {
      const json settings = runtime.settings.copy();
      const json options = options_of(settings, ADDON_KEY);
      const int threshold = _get_effective_threshold(options, settings);
      const long long words = words_of(runtime.text);
      if (words < threshold) return true;
      const Estimate estimate =
          _estimate_precheck_credits(runtime.mode, settings, runtime.text, words);
      core::App* app = core::current();
      QWidget* root = app ? app->root_window() : nullptr;
      if (!root) return true;
      if (ask(dialog_message(words, estimate), runtime)) return true;
      warn(runtime, CANCELED_WARNING);
      return false;
    } catch (...) {
      return true;
    }
  }

  void apply_ai_payload(json& request, const SettingsRef&, const json& options) override {
    apply_terms_payload(request, options);
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override { render_panel(parent, ui); }
};

}  // namespace

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<SmartWordGuardAddon>();
}

const std::vector<CreditTier>& DEFAULT_LOCAL_LLM_CREDIT_TIERS() {
  static const std::vector<CreditTier> tiers = {{50, 3}, {150, 5}, {500, 8}, {99999, 10}};
  return tiers;
}

int _get_manual_threshold(const json& options) {
  auto it = options.is_object() ? options.find("word_threshold") : options.end();
  if (!options.is_object() || it == options.end()) return DEFAULT_THRESHOLD;
  const auto n = velloq::utils::whole_number(*it);
  if (!n || *n == 0) return DEFAULT_THRESHOLD;
  return static_cast<int>(std::clamp<long long>(*n, MIN_THRESHOLD, MAX_THRESHOLD));
}

int _get_effective_threshold(const json& options, const json& settings) {
  const int manual = _get_manual_threshold(options);
  try {
    if (!velloq::utils::truthy(options.value("use_psi_adaptive", json(false)))) return manual;
    if (!switch_on(settings, "personal_style_index")) return manual;
    const double mean = _get_psi_mean_words();
    if (mean < 1) return manual;
    long long multiplier = DEFAULT_PSI_MULTIPLIER;
    if (settings.is_object() && settings.contains("psi_word_multiplier")) {
      const auto n = velloq::utils::whole_number(settings["psi_word_multiplier"]);
      if (n && *n != 0) multiplier = std::clamp<long long>(*n, 1, 10);
    }
    const auto adaptive = static_cast<long long>(mean * static_cast<double>(multiplier));
    return static_cast<int>(std::max<long long>(manual, adaptive));
  } catch (...) {
    return manual;
  }
}

double _get_psi_mean_words() {
  try {
    const std::filesystem::path path = style_db::db_path();
    if (!std::filesystem::exists(path)) return 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      if (db) sqlite3_close(db);
      return 0;
    }
    style_db::Connection connection(db);
    sqlite3_busy_timeout(db, PSI_BUSY_TIMEOUT_MS);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*), AVG(char_count / 5.0) FROM enhancements "
                           "WHERE rejected = 0",
                           -1, &statement, nullptr) != SQLITE_OK)
      return 0;
    double mean = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const long long rows = sqlite3_column_int64(statement, 0);
      if (rows >= PSI_MIN_RECORDS) mean = std::max(0.0, sqlite3_column_double(statement, 1));
    }
    sqlite3_finalize(statement);
    return mean;
  } catch (...) {
    return 0;
  }
}

LocalLlmState _local_llm_state(const json& settings) {
  LocalLlmState state;
  state.enabled = switch_on(settings, "local_llm");
  const json options = options_of(settings, "local_llm");
  if (auto it = options.find("allow_cloud_fallback"); it != options.end())
    state.allow_cloud_fallback = velloq::utils::truthy(*it);
  if (state.enabled) state.ready = local_llm::_get_state().status == local_llm::STATUS_READY;
  return state;
}

std::vector<CreditTier> _resolve_local_credit_tiers(const json& settings) {
  std::vector<json> candidates;
  if (settings.is_object()) {
    if (auto it = settings.find("local_llm_credit_thresholds"); it != settings.end())
      candidates.push_back(*it);
    if (auto config = settings.find("app_config");
        config != settings.end() && config->is_object()) {
      if (auto it = config->find("local_llm_credit_thresholds"); it != config->end())
        candidates.push_back(*it);
    }
  }
  for (const json& candidate : candidates) {
    try {
      auto tiers = tiers_from(candidate);
      if (!tiers.empty()) return tiers;
    } catch (...) {
    }
  }
  return DEFAULT_LOCAL_LLM_CREDIT_TIERS();
}

Estimate _estimate_precheck_credits(const std::string& mode, const json& settings,
                                    const std::string& text, long long /*words*/) {
  const long long chars = chars_of(text);
  const LocalLlmState local = _local_llm_state(settings);
  if (local.enabled && local.ready)
    return {tier_credits(_resolve_local_credit_tiers(settings), chars), "Local",
            local.allow_cloud_fallback ? "If Local AI falls back to Cloud, final cost may differ."
                                       : ""};
  if (local.enabled && local.allow_cloud_fallback)
    return {cloud_credits(mode, chars), "Cloud",
            "Local AI is still warming up; this estimate reflects Cloud fallback."};
  if (local.enabled)
    return {tier_credits(_resolve_local_credit_tiers(settings), chars), "Local",
            "Local AI is not ready yet; enhancement may wait or fail until setup completes."};
  return {cloud_credits(mode, chars), "Cloud", ""};
}

std::string with_separators(long long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (i + 3 - lead) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string dialog_message(long long words, const Estimate& e) {
  std::string m = "You are about to enhance " + with_separators(words) +
                  " words.\nEstimated cost (" + e.label + "): " + std::to_string(e.credits) +
                  " credit" + (e.credits == 1 ? "" : "s") +
                  ".\n\nThis is a pre-check estimate. Final credits are calculated after "
                  "processing.\n\nContinue with enhancement?";
  if (!e.note.empty()) m += "\n\n" + e.note;
  return m;
}

std::string _get_strictness(const json& options) {
  std::string value;
  if (options.is_object())
    if (auto it = options.find("strictness"); it != options.end() && it->is_string())
      value = velloq::utils::to_lower_ascii(velloq::utils::trim(it->get<std::string>()));
  if (value == "light" || value == "balanced" || value == "strict") return value;
  return "balanced";
}

void apply_terms_payload(json& request, const json& options) {
  try {
    namespace tr = velloq::term_rules;
    auto text = [&](const char* key) {
      auto it = options.is_object() ? options.find(key) : options.end();
      return (options.is_object() && it != options.end() && it->is_string())
                 ? it->get<std::string>()
                 : std::string();
    };
    const auto blocked = tr::_split_lines(text("blocked_terms_text"), MAX_TERMS_SENT);
    const auto required = tr::_split_lines(text("required_terms_text"), MAX_TERMS_SENT);
    const auto rules = tr::_parse_canonical_rules(text("canonical_terms_text"), MAX_RULES_SENT);
    if (blocked.empty() && required.empty() && rules.empty()) return;
    json rule_list = json::array();
    for (const auto& rule : rules)
      rule_list.push_back(json{{"preferred", rule.preferred}, {"variants", rule.variants}});
    request["smart_word_guard_terms"] = json{{"blocked_terms", blocked},
                                             {"required_terms", required},
                                             {"canonical_rules", rule_list},
                                             {"strictness", _get_strictness(options)}};
  } catch (...) {
  }
}

void set_dialog_wait_ms(int ms) {
  std::lock_guard lock(g_seam_mutex);
  g_wait_ms = ms;
}

void set_dialogs(ModalDialog modal, AsyncDialog async) {
  std::lock_guard lock(g_seam_mutex);
  g_modal = std::move(modal);
  g_async = std::move(async);
}

}  // namespace addons::smart_word_guard
