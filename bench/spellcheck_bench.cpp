// Times the local work of an enhancement: the six spell-check dictionaries loaded together on a
// worker thread (time, and resident memory added once a few thousand lookups have touched
// their pages), rule_based_spellcheck on a 300-word English text with ten misspellings, and the
// term rules plus the output guard on a service result. Prints medians.

#include <QList>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "velloq/spellcheck.h"
#include "velloq/term_rules.h"
#include "velloq/transform_guard.h"

namespace {

namespace sc = velloq::spellcheck;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 51;
constexpr int kTargetWords = 300;
constexpr int kLookupRounds = 5;  // over a few hundred words per language: a few thousand lookups

// Common words of each language; the English ones make up the benchmark text.
const char* const ENGLISH =
    "the team reviewed every proposal before the meeting and agreed that the schedule should "
    "change because several customers asked for earlier delivery while the factory reported "
    "delays in shipping important parts from overseas suppliers who promised better service "
    "next quarter although nobody could guarantee prices would remain stable during winter "
    "months when demand usually increases across most regions and markets";
const char* const OTHERS[] = {
    "das Haus steht neben dem großen Garten und die Kinder spielen dort jeden Nachmittag "
    "während ihre Eltern arbeiten oder einkaufen gehen",
    "la maison se trouve près du grand jardin où les enfants jouent chaque après-midi pendant "
    "que leurs parents travaillent",
    "la casa está junto al gran jardín donde los niños juegan cada tarde mientras sus padres "
    "trabajan o compran",
    "la casa si trova vicino al grande giardino dove i bambini giocano ogni pomeriggio mentre "
    "i genitori lavorano",
    "a casa fica perto do grande jardim onde as crianças brincam todas as tardes enquanto os "
    "pais trabalham",
};
const char* const MISSPELLINGS[] = {"definately", "untill",  "seperate", "occured",  "recieve",
                                    "wierd",      "beleive", "tommorow", "begining", "goverment"};

std::string benchmark_text() {
  std::vector<std::string> words;
  std::istringstream in(ENGLISH);
  for (std::string w; in >> w;) words.push_back(w);
  std::string text;
  for (int i = 0, m = 0; i < kTargetWords; ++i) {
    const bool typo = i % (kTargetWords / 10) == 7 && m < 10;
    text +=
        (i ? " " : "") + std::string(typo ? MISSPELLINGS[m++] : words[i % words.size()].c_str());
    if (i % 17 == 16) text += ".";
  }
  return text + ".";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double median_ms(F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(times);
}

std::u32string lower32(const std::string& w) {
  const auto p = QString::fromStdString(w).toLower().toUcs4();
  return std::u32string(p.begin(), p.end());
}

}  // namespace

int main() {
  std::printf("dictionaries: %s\n", sc::dictionary_dir().c_str());
  if (!sc::spellchecker_available()) {
    std::printf("no dictionaries found\n");
    return 1;
  }

  // ---- the six dictionaries, loaded together on a worker ----
  const std::optional<double> rss_before = core::logging::_process_rss_mb();
  double load_ms = 0;
  std::size_t known = 0, lookups = 0;
  std::thread worker([&] {
    auto t0 = Clock::now();
    for (const std::string& code : sc::LANGUAGE_CODES()) sc::load_dictionary(code);
    load_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::vector<std::string> words;
    for (const char* text : {ENGLISH, OTHERS[0], OTHERS[1], OTHERS[2], OTHERS[3], OTHERS[4]}) {
      std::istringstream in(text);
      for (std::string w; in >> w;) words.push_back(w);
    }
    for (const char* typo : MISSPELLINGS) words.push_back(typo);
    for (int round = 0; round < kLookupRounds; ++round)
      for (const std::string& code : sc::LANGUAGE_CODES()) {
        auto d = sc::load_dictionary(code);
        for (const std::string& w : words) {
          known += d->contains(lower32(w));
          ++lookups;
        }
        if (round == 0)
          for (const char* typo : MISSPELLINGS) d->within(lower32(typo), 2);
      }
  });
  worker.join();
  const std::optional<double> rss_after = core::logging::_process_rss_mb();
  std::size_t file_bytes = 0;
  for (const std::string& code : sc::LANGUAGE_CODES())
    file_bytes += sc::load_dictionary(code)->file_size();
  std::printf("six dictionaries: load %.2f ms on a worker; files %.1f MB\n", load_ms,
              static_cast<double>(file_bytes) / 1048576.0);
  if (rss_before && rss_after)
    std::printf("resident memory added after %zu lookups (%zu known) and %zu searches: %.2f MB\n",
                lookups, known, std::size(MISSPELLINGS) * sc::LANGUAGE_CODES().size(),
                *rss_after - *rss_before);

  // ---- the spell-check on 300 words with ten misspellings ----
  const std::string text = benchmark_text();
  std::string corrected;
  const double spell_ms =
      median_ms([&] { corrected = sc::rule_based_spellcheck(text, "English"); });
  int fixed = 0;
  for (const char* typo : MISSPELLINGS) fixed += corrected.find(typo) == std::string::npos;
  std::printf("rule_based_spellcheck, 300 words, 10 misspellings: median %.3f ms (%d corrected)\n",
              spell_ms, fixed);

  // ---- term rules and output guard on a service result ----
  const nlohmann::ordered_json settings = {
      {"addons", {{"smart_word_guard", true}}},
      {"addons_config",
       {{"smart_word_guard",
         {{"blocked_terms_text", "very\nreally\nbasically"},
          {"canonical_terms_text", "e-mail = email, E-Mail\ncolour => color\niphone = iPhone"},
          {"strictness", "balanced"}}}}}};
  const double local_ms = median_ms([&] {
    std::string out = velloq::term_rules::_apply_local_swg_terms(corrected, text, settings);
    velloq::transform_guard::validate_transformation_output(text, out, "fast", "balanced", "");
  });
  std::printf("term rules + output guard, 300 words: median %.3f ms\n", local_ms);
  return 0;
}
