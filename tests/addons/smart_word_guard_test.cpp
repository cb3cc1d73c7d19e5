#include "addons/smart_word_guard/smart_word_guard.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "addons/local_llm/setup.h"
#include "addons/style_index/store.h"
#include "style_env.h"
#include "velloq/term_rules.h"

namespace swg = addons::smart_word_guard;
namespace tr = velloq::term_rules;
using json = nlohmann::ordered_json;

namespace {

// `n` words of five letters each.
std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::string("words");
  return text;
}

TEST(SmartWordGuardThreshold, ManualReadRule) {
  struct Case {
    json options;
    int threshold;
  };
  const std::vector<Case> cases = {
      {json::object(), 300},
      {{{"word_threshold", 20}}, 50},
      {{{"word_threshold", 9000}}, 5000},
      {{{"word_threshold", 0}}, 300},
      {{{"word_threshold", "abc"}}, 300},
      {{{"word_threshold", 420}}, 420},
  };
  for (const Case& c : cases)
    EXPECT_EQ(swg::_get_effective_threshold(c.options, json::object()), c.threshold)
        << c.options.dump();
}

TEST(SmartWordGuardEstimate, CloudAndLocalTiers) {
  const json off = json::object();
  const std::string text4000(4000, 'a');
  auto fast = swg::_estimate_precheck_credits("fast", off, text4000, 1);
  EXPECT_EQ(fast.credits, 1);  // prompt 1000, completion 200, weighted 1440
  EXPECT_EQ(fast.label, "Cloud");
  EXPECT_EQ(fast.note, "");
  EXPECT_EQ(swg::_estimate_precheck_credits("manual", off, text4000, 1).credits, 2);  // 1572
  EXPECT_EQ(swg::_estimate_precheck_credits("refine", off, text4000, 1).credits, 2);

  // Switched on but not ready (idle): the cloud figure with the warming-up note, or the tiers.
  json on = {{"addons", {{"local_llm", true}}}};
  auto warming = swg::_estimate_precheck_credits("fast", on, std::string(120, 'a'), 1);
  EXPECT_EQ(warming.label, "Cloud");
  EXPECT_EQ(warming.note, "Local AI is still warming up; this estimate reflects Cloud fallback.");
  on["addons_config"]["local_llm"]["allow_cloud_fallback"] = false;
  auto waiting = swg::_estimate_precheck_credits("fast", on, std::string(120, 'a'), 1);
  EXPECT_EQ(waiting.label, "Local");
  EXPECT_EQ(waiting.credits, 5);

  const std::string message = swg::dialog_message(1300, fast);
  EXPECT_NE(message.find("You are about to enhance 1,300 words."), std::string::npos);
  EXPECT_NE(message.find("Estimated cost (Cloud): 1 credit."), std::string::npos);
}

TEST(SmartWordGuardEstimate, TiersFromSettings) {
  EXPECT_EQ(swg::_resolve_local_credit_tiers(json::object()),
            swg::DEFAULT_LOCAL_LLM_CREDIT_TIERS());
  const json settings = {
      {"local_llm_credit_thresholds", "not json"},
      {"app_config",
       {{"local_llm_credit_thresholds",
         R"([{"max_chars": 900, "credits": 4}, {"max_chars": 0, "credits": 1}, {"max_chars": 100, "credits": 2}])"}}}};
  const std::vector<swg::CreditTier> expected = {{100, 2}, {900, 4}};
  EXPECT_EQ(swg::_resolve_local_credit_tiers(settings), expected);
}

TEST(SmartWordGuardTerms, Parsers) {
  EXPECT_EQ(tr::_split_lines("Acme\nacme\n ACME \nBeta", 120),
            (std::vector<std::string>{"Acme", "Beta"}));
  const std::string long_line = std::string(79, 'x') + " " + std::string(20, 'y');
  EXPECT_EQ(tr::_split_lines(long_line, 120), std::vector<std::string>{std::string(79, 'x')});

  std::string many;
  for (int i = 0; i < 130; ++i) many += "term" + std::to_string(i) + "\n";
  EXPECT_EQ(tr::_split_lines(many, 120).size(), 120u);
  EXPECT_EQ(tr::_split_lines(many, 999).size(), 130u);

  struct Case {
    std::string line;
    std::vector<tr::CanonicalRule> rules;
  };
  std::string alternatives = "Best =";
  std::vector<std::string> first20;
  for (int i = 0; i < 25; ++i) {
    alternatives += " alt" + std::to_string(i) + ",";
    if (i < 20) first20.push_back("alt" + std::to_string(i));
  }
  const std::vector<Case> cases = {
      {"Acme = acme", {{"acme", {"Acme"}}}},
      {"a=b => c, d", {{"a=b", {"c", "d"}}}},
      {"x -> y = z", {{"x", {"y = z"}}}},
      {"no separator here", {}},
      {" = orphan", {}},
      {"Same = Same", {}},
      {alternatives, {{"Best", first20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tr::_parse_canonical_rules(c.line, 80), c.rules) << c.line;
}

TEST(SmartWordGuardTerms, RequestField) {
  json request = {{"text", "x"}};
  swg::apply_terms_payload(request, {{"strictness", "strict"}});
  EXPECT_FALSE(request.contains("smart_word_guard_terms"));

  swg::apply_terms_payload(request,
                           {{"blocked_terms_text", "Acme\nacme"}, {"strictness", "Medium"}});
  ASSERT_TRUE(request.contains("smart_word_guard_terms"));
  const json& terms = request["smart_word_guard_terms"];
  EXPECT_EQ(terms["blocked_terms"], json::array({"Acme"}));
  EXPECT_EQ(terms["required_terms"], json::array());
  EXPECT_EQ(terms["canonical_rules"], json::array());
  EXPECT_EQ(terms["strictness"], "balanced");
}

// The style memory's rows feed the adaptive threshold: a database of the test's own.
class AdaptiveThreshold : public ::testing::Test {
 protected:
  style_test::StyleEnv env;
  void seed_rows(int n, int chars, int rejected = 0) {
    for (int i = 0; i < n; ++i)
      style_test::seed({std::string(static_cast<std::size_t>(chars), 'a'), "b", "",
                        style_test::kNow, std::nullopt, rejected});
  }
  static json settings(bool style_on, json multiplier = nullptr) {
    json s = {{"addons", {{"personal_style_index", style_on}}}};
    if (!multiplier.is_null()) s["psi_word_multiplier"] = multiplier;
    return s;
  }
  const json adaptive = {{"use_psi_adaptive", true}};
};

TEST_F(AdaptiveThreshold, MeanWordsTimesTheMultiplierRaisesTheManualThreshold) {
  EXPECT_EQ(swg::_get_psi_mean_words(), 0) << "no database file";
  seed_rows(19, 600);
  seed_rows(10, 5000, /*rejected=*/1);  // refused pairs are not the user's usual length
  EXPECT_EQ(swg::_get_psi_mean_words(), 0) << "19 rows are too few";
  EXPECT_EQ(swg::_get_effective_threshold(adaptive, settings(true)), 300);
  seed_rows(6, 600);
  EXPECT_DOUBLE_EQ(swg::_get_psi_mean_words(), 120);  // 600 characters, five to a word

  struct Case {
    json options;
    json settings;
    int threshold;
  };
  const std::vector<Case> cases = {
      {adaptive, settings(true), 360},       // 120 x the default multiplier 3
      {adaptive, settings(true, 0), 360},    // 0 reads as 3
      {adaptive, settings(true, 2), 300},    // 240 stays under the manual 300
      {adaptive, settings(true, 99), 1200},  // held at 10
      {{{"use_psi_adaptive", true}, {"word_threshold", 400}}, settings(true), 400},
      {adaptive, settings(false), 300},       // style memory off
      {json::object(), settings(true), 300},  // adaptive off
  };
  for (const Case& c : cases)
    EXPECT_EQ(swg::_get_effective_threshold(c.options, c.settings), c.threshold)
        << c.options.dump() << " " << c.settings.dump();
}

TEST_F(AdaptiveThreshold, TheMeanIsReadFromTheWriteAheadLogWhileTheStyleMemoryWrites) {
  seed_rows(20, 600);
  // The reader takes no lock of the style memory's: it answers while the lock is held.
  {
    std::lock_guard hold(addons::style_db::DB_LOCK());
    auto read = std::async(std::launch::async, [] { return swg::_get_psi_mean_words(); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_DOUBLE_EQ(read.get(), 120);
  }
  // The style memory records pairs of the same length on a worker meanwhile; every read sees
  // a committed state of the file, never a failure.
  std::atomic<bool> writing{true};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      if (addons::style_index::log_enhancement(std::string(600, 'c'), "better", "fast", ""))
        ++written;
    }
    writing = false;
  });
  int reads = 0;
  while (writing) {
    EXPECT_DOUBLE_EQ(swg::_get_psi_mean_words(), 120);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(written, 200);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(style_test::query("PRAGMA journal_mode"), json::array({json::array({"wal"})}));
  EXPECT_DOUBLE_EQ(swg::_get_psi_mean_words(), 120);
}

// The local engine's state for one test.
class LocalState {
 public:
  explicit LocalState(const char* status) { addons::local_llm::_set_state({status, {}, {}, {}}); }
  ~LocalState() { addons::local_llm::_set_state({addons::local_llm::STATUS_IDLE, {}, {}, {}}); }
};

TEST(SmartWordGuardEstimate, FollowsTheLocalEnginesState) {
  namespace llm = addons::local_llm;
  const json on = {{"addons", {{"local_llm", true}}}};
  json on_no_fallback = on;
  on_no_fallback["addons_config"]["local_llm"]["allow_cloud_fallback"] = false;
  const std::string text120(120, 'a');
  struct Case {
    const char* status;
    json settings;
    long long credits;
    const char* label;
    const char* note;
  };
  const std::vector<Case> cases = {
      {llm::STATUS_READY, on, 5, "Local",
       "If Local AI falls back to Cloud, final cost may differ."},
      {llm::STATUS_READY, on_no_fallback, 5, "Local", ""},
      {llm::STATUS_DOWNLOADING_MODEL, on, 1, "Cloud",
       "Local AI is still warming up; this estimate reflects Cloud fallback."},
      {llm::STATUS_DOWNLOADING_MODEL, on_no_fallback, 5, "Local",
       "Local AI is not ready yet; enhancement may wait or fail until setup completes."},
      {llm::STATUS_READY, json::object(), 1, "Cloud", ""},  // switched off: ready or not
  };
  for (const Case& c : cases) {
    LocalState state(c.status);
    const auto e = swg::_estimate_precheck_credits("fast", c.settings, text120, 20);
    EXPECT_EQ(e.credits, c.credits) << c.status << " " << c.settings.dump();
    EXPECT_EQ(e.label, c.label) << c.status << " " << c.settings.dump();
    EXPECT_EQ(e.note, c.note) << c.status << " " << c.settings.dump();
  }
  // The tiers by length: the first whose limit reaches the text, else the last.
  LocalState ready(llm::STATUS_READY);
  for (auto [chars, credits] : std::vector<std::pair<std::size_t, long long>>{
           {50, 3}, {51, 5}, {500, 8}, {99999, 10}, {200000, 10}})
    EXPECT_EQ(swg::_estimate_precheck_credits("fast", on, std::string(chars, 'a'), 1).credits,
              credits)
        << chars;
  EXPECT_EQ(swg::_estimate_precheck_credits("fast", on, std::string(3, 'a'), 1).label, "Local");
}

TEST(SmartWordGuardEstimate, MessageForms) {
  struct Case {
    long long words;
    swg::Estimate estimate;
    std::string message;
  };
  const std::string middle =
      ".\n\nThis is a pre-check estimate. Final credits are calculated after processing.\n\n"
      "Continue with enhancement?";
  const std::vector<Case> cases = {
      {300,
       {1, "Cloud", ""},
       "You are about to enhance 300 words.\nEstimated cost (Cloud): 1 credit" + middle},
      {1234567,
       {10, "Local", "A note."},
       "You are about to enhance 1,234,567 words.\nEstimated cost (Local): 10 credits" + middle +
           "\n\nA note."},
  };
  for (const Case& c : cases) EXPECT_EQ(swg::dialog_message(c.words, c.estimate), c.message);
}

// The precheck with the dialog replaced by an answer the test gives, and a root window.
class Precheck : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app);
    app.set_root_window(&root);
    swg::set_dialogs(
        [this](QWidget* owner, const std::string& message) {
          asked.push_back(message);
          owners.push_back(owner);
          return answer;
        },
        {});
  }
  void TearDown() override {
    swg::set_dialogs({}, {});
    app.set_root_window(nullptr);
    core::set_current(nullptr);
  }
  bool precheck(const std::string& text, const json& options = json::object()) {
    auto map = std::make_shared<json>(json{{"addons_config", {{"smart_word_guard", options}}}});
    addons::PrecheckRuntime r;
    r.settings = addons::SettingsRef::of_map(map);
    r.text = text;
    r.mode = "fast";
    r.warn_toast = [this](const std::string& m) { toasts.push_back(m); };
    return addon->precheck_enhance(r, true);
  }
  core::App app{std::make_unique<core::FakeScheduler>()};
  QWidget root;
  std::shared_ptr<addons::Addon> addon = swg::load_addon();
  bool answer = true;
  std::vector<std::string> asked, toasts;
  std::vector<QWidget*> owners;
};

TEST_F(Precheck, AsksFromTheThresholdOnAndAnswersByTheDialog) {
  struct Case {
    int words;
    json options;
    bool answer;
    bool asks;
    bool allowed;
    std::vector<std::string> toasts;
  };
  const std::vector<Case> cases = {
      {299, json::object(), false, false, true, {}},
      {300, json::object(), true, true, true, {}},
      {300, json::object(), false, true, false, {swg::CANCELED_WARNING}},
      {60, {{"word_threshold", 20}}, false, true, false, {swg::CANCELED_WARNING}},  // 50
      {49, {{"word_threshold", 20}}, false, false, true, {}},
  };
  for (const Case& c : cases) {
    asked.clear();
    toasts.clear();
    answer = c.answer;
    EXPECT_EQ(precheck(words(c.words), c.options), c.allowed) << c.words;
    EXPECT_EQ(!asked.empty(), c.asks) << c.words;
    EXPECT_EQ(toasts, c.toasts) << c.words;
  }
  ASSERT_FALSE(owners.empty());
  EXPECT_EQ(owners.back(), &root) << "the dialog belongs to the root window";
  // Words are what white space separates.
  asked.clear();
  precheck(" \t\n" + words(300) + "\n ");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(
      asked[0].rfind("You are about to enhance 300 words.\nEstimated cost (Cloud): 1 credit.", 0),
      0u)
      << asked[0];
}

TEST_F(Precheck, WithoutARootWindowAllowsWithoutAsking) {
  app.set_root_window(nullptr);
  answer = false;
  EXPECT_TRUE(precheck(words(400)));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(toasts.empty());
}

}  // namespace
