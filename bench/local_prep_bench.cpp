// Times the local engine's text preparation of one request on a 300-word Portuguese chat text:
// the language detection, 200 personal dictionary entries, 400 language rules and the
// Portuguese shorthand normalisation (the spell-check has its own benchmark). Prints the median
// and the slowest of the runs, whole and per step.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "addons/local_llm/text_prep.h"
#include "core/logging.h"

namespace {

namespace llm = addons::local_llm;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 51;
constexpr int kWords = 300;
constexpr int kDictionaryEntries = 200;
constexpr int kLanguageRules = 400;

const char* const CHAT =
    "oi galera tudo bom vc vai pra festa hoje a noite q horas vcs chegam tb quero levar "
    "a carne pra assar n sei se da tempo mas vou tentar pq o mano disse que ta chovendo "
    "muito la perto do armario da casa dele entao talvez seja melhor ficar aqui mesmo";

std::string benchmark_text() {
  std::vector<std::string> words;
  std::istringstream in(CHAT);
  for (std::string w; in >> w;) words.push_back(w);
  std::string text;
  for (int i = 0; i < kWords; ++i) {
    if (i) text += ' ';
    text += words[static_cast<std::size_t>(i) % words.size()];
  }
  return text;
}

// Entries that mostly find nothing, as a real list does, and a few that do.
json service_values() {
  json dictionary = json::array();
  for (int i = 0; i < kDictionaryEntries; ++i)
    dictionary.push_back(
        json{{"from", "abrev" + std::to_string(i)}, {"to", "abreviatura " + std::to_string(i)}});
  dictionary[0] = json{{"from", "galera"}, {"to", "pessoal"}};
  json rules = json::array();
  for (int i = 0; i < kLanguageRules; ++i)
    rules.push_back(
        json{{"from", "giria" + std::to_string(i)}, {"to", "termo" + std::to_string(i)}});
  rules[0] = json{{"from", "mano"}, {"to", "amigo"}};
  return json{{llm::DICTIONARY_KEY, dictionary}, {llm::LANGUAGE_RULES_KEY, json{{"pt-br", rules}}}};
}

struct Timing {
  double median_ms = 0, max_ms = 0;
};

Timing time_runs(const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
  core::logging::root_logger();
  llm::testing::set_prompts_cache(service_values());
  const std::string text = benchmark_text();

  std::string detected, out;
  const Timing detect = time_runs([&] { detected = llm::_detect_language(text); });
  const Timing dictionary = time_runs([&] { out = llm::_apply_personal_dictionary(text); });
  const Timing rules =
      time_runs([&] { out = llm::_apply_admin_language_normalization(text, detected); });
  const Timing shorthand = time_runs([&] { out = llm::_normalize_pt_chat_text(text); });
  const Timing whole = time_runs([&] {
    const std::string language = llm::_detect_language(text);
    std::string t = llm::_apply_personal_dictionary(text);
    t = llm::_apply_admin_language_normalization(t, language);
    out = llm::_normalize_pt_chat_text(t);
  });

  std::printf("local text preparation, %d words (detected \"%s\"), %d runs:\n", kWords,
              detected.c_str(), kRuns);
  std::printf("  language detection:             median %.3f ms, max %.3f ms\n", detect.median_ms,
              detect.max_ms);
  std::printf("  %d dictionary entries:         median %.3f ms, max %.3f ms\n", kDictionaryEntries,
              dictionary.median_ms, dictionary.max_ms);
  std::printf("  %d language rules:             median %.3f ms, max %.3f ms\n", kLanguageRules,
              rules.median_ms, rules.max_ms);
  std::printf("  Portuguese normalisation:       median %.3f ms, max %.3f ms\n",
              shorthand.median_ms, shorthand.max_ms);
  std::printf(
      "  all together:                   median %.3f ms, max %.3f ms (target: under 10 ms)\n",
      whole.median_ms, whole.max_ms);
  return 0;
}
