// Times save_settings on a realistic settings map (about forty keys, nested add-on options,
// per-account positions, fifty usage rows) in a temporary configuration folder, flush and
// forcing to disk included. Prints the median and the 90th percentile.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velloq/config.h"

namespace {

namespace config = velloq::config;
using json = config::json;

constexpr int kSaves = 200;
constexpr int kUsageRows = 50;

json realistic_settings() {
  json s = config::make_default_settings();
  s["user_token"] = std::string(64, 't');
  s["last_user_token"] = std::string(64, 'l');
  s["theme"] = "light";
  s["toolbar_opacity"] = 0.92;
  s["notifications_enabled"] = true;
  s["notification_corner"] = "auto";
  s["start_in_tray"] = false;
  s["auto_updates_enabled"] = true;
  s["last_seen_app_version"] = "1.2.7";
  s["update_prompted_tag"] = "v1.2.6";
  s["download_base_url"] = "https://downloads.example.com/quorlan";
  s["msix_update_snooze_days"] = 3;
  s["msix_update_snooze_until"] = nullptr;
  s["msix_update_snooze_version"] = "";
  s["pending_update_ready"] = false;
  s["pending_update_version"] = "";
  s["updates_signing_thumbprint"] = std::string(40, 'a');
  s["tos_current_version"] = "2026-05";
  s["tos_accepted_version"] = "2026-05";
  s["tos_pending_version"] = "";
  s["tos_update_required"] = false;
  s["cached_credits"] = {
      {"total", 1234.5}, {"subscription", 1000}, {"reward", 200}, {"manual", 34.5}};
  s["cached_credits_spent_today"] = 12.25;
  s["cached_credits_spent_this_month"] = 310.75;
  s["credits"] = 1234.5;
  s["user_email"] = "writer@example.com";
  s["user_name"] = "Zoë Writer";
  s["onboarding_step_by_account"] = {{"writer@example.com", 7}, {"other@example.com", 2}};
  s["pos_by_account"] = {{"writer@example.com", {{"x", 1520}, {"y", 980}}},
                         {"other@example.com", {{"x", 40}, {"y", 60}}}};
  s["addons"]["cloud_llm"] = true;
  s["addons"]["smart_word_guard"] = true;
  s["addons_config"] = {
      {"cloud_llm", {{"provider", "openai"}, {"model", "gpt-4o-mini"}, {"temperature", 0.3}}},
      {"custom_api_key", {{"route_priority", {"local", "byok", "cloud"}}, {"masked", true}}},
      {"smart_word_guard", {{"terms", {"Quorlan", "Velloq", "naïve", "café"}}}},
      {"budget_guardrail", {{"daily_limit", 50}, {"monthly_limit", 900}}},
      {"language_translation", {{"translate_to", "de"}, {"keep_input_language", false}}},
  };
  json usage = json::array();
  for (int i = 0; i < kUsageRows; ++i) {
    usage.push_back({{"timestamp", "2026-08-30T10:" + std::to_string(10 + i % 50) + ":00"},
                     {"action", "enhance"},
                     {"source", i % 3 ? "shortcut" : "run_button"},
                     {"reason", ""},
                     {"credits_used", 2.5 + i % 4},
                     {"credits_base", 3},
                     {"credits_saved", 0.5},
                     {"gpt_model", "gpt-4o-mini"}});
  }
  s["cached_usage"] = std::move(usage);
  return s;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "quorlan-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("APPDATA", tmpl.c_str(), 1);
  config::init_paths();

  json settings = realistic_settings();
  config::save_settings(settings);  // the first save creates the file
  std::printf("settings: %zu keys, %zu bytes on disk\n", settings.size(),
              static_cast<std::size_t>(fs::file_size(config::SETTINGS_FILE())));

  std::vector<double> ms;
  ms.reserve(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    settings["credits"] = 1234.5 - i;  // each save carries a change, as in the program
    const auto start = std::chrono::steady_clock::now();
    config::save_settings(settings);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::printf("save_settings x%d: median %.3f ms, p90 %.3f ms\n", kSaves, percentile(ms, 0.5),
              percentile(ms, 0.9));

  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
