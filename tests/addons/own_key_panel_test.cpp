// The own-key settings panel, offscreen, on the virtual clock, over the live settings of an
// application object, with a fake keyring and the provider behind a fake transport: the values
// shown on opening, the key arriving from the keyring, the short-text save, the provider save
// with its key protection, the order autosave, both tests with every message, a test outcome
// for a panel that is gone, the accordion, the links and the coming-soon headers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addons/addon.h"
#include "addons/custom_api_key/config.h"
#include "addons/custom_api_key/panel.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "velloq/fake_http_transport.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

namespace key = addons::custom_api_key;
namespace http = velloq::http_client;
using http::FakeTransport;
using json = nlohmann::ordered_json;

constexpr const char* TYPED_KEY = "sk-typed-0123456789";
constexpr const char* STORED_KEY = "sk-stored-9876543210";
const std::string KEY_REF = key::KEYRING_REFERENCE;

json chat_reply(const std::string& content, const char* finish = "stop") {
  return json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", finish}}})}};
}

class OwnKeyPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    // The program's own style sheet, under which the panel's entries are styled.
    velloq::theme::apply_styles("dark");
    app_.replace_settings(
        json{{"addons", {{"custom_api_key", true}}}, {"addons_config", json::object()}});
    auto store = std::make_unique<platform::FakeSecretStore>();
    store_ = store.get();
    use_store_ = std::make_unique<platform::ScopedSecretStore>(std::move(store));
    auto sys = std::make_unique<platform::FakeSystem>();
    system_ = sys.get();
    platform::set_system(std::move(sys));
  }
  void TearDown() override {
    parent_.reset();
    app_.workers().stop_and_wait(std::chrono::seconds(5));
    platform::set_system(nullptr);
    use_store_.reset();
    core::set_current(nullptr);
  }

  void options(json own, json local = json::object()) {
    app_.with_settings([&](json& s) {
      s["addons_config"]["custom_api_key"] = std::move(own);
      if (!local.empty()) s["addons_config"]["local_llm"] = std::move(local);
    });
  }
  json own() const { return addons::_get_addon_config(app_.settings(), "custom_api_key"); }
  json local() const { return addons::_get_addon_config(app_.settings(), "local_llm"); }

  void render() {
    parent_ = std::make_unique<QWidget>();
    parent_->resize(520, 900);
    addons::PanelUi ui;
    for (const auto& [k, v] : velloq::theme::THEMES().at("dark")) ui.colors[k] = v;
    ui.card_bg = "#3C3C3C";
    ui.addon_desc_font = velloq::fonts::window_font(9);
    ui.menu_label_font = velloq::fonts::window_font(10, true);
    ui.get_addon_config = [this](const std::string& k) {
      return addons::_get_addon_config(app_.settings(), k);
    };
    ui.set_addon_config_value = [this](const std::string& k, const std::string& field,
                                       const json& value) {
      app_.with_settings([&](json& s) { s["addons_config"][k][field] = value; });
      writes_.push_back(k + "." + field);
    };
    ui.success_toast = [this](const std::string& m) { toasts_.push_back("success:" + m); };
    ui.warn_toast = [this](const std::string& m) { toasts_.push_back("warn:" + m); };
    key::render_own_key_panel(parent_.get(), ui);
    parent_->show();
    settle();
  }
  // Runs what the keyring and the workers handed to the user-interface thread.
  void settle() {
    for (int i = 0; i < 500 && app_.workers().running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    scheduler_->run_due();
    QCoreApplication::sendPostedEvents();
  }

  template <class W>
  W* find(const char* name) const {
    W* w = parent_ ? parent_->findChild<W*>(name) : nullptr;
    EXPECT_TRUE(w) << name;
    return w;
  }
  std::string text_of(const char* name) const {
    if (auto* e = parent_->findChild<QLineEdit*>(name)) return e->text().toStdString();
    if (auto* l = parent_->findChild<QLabel*>(name)) return l->text().toStdString();
    ADD_FAILURE() << "no " << name;
    return {};
  }
  std::vector<std::string> slot_texts() const {
    std::vector<std::string> out;
    for (const char* n : {"own_key_slot_1", "own_key_slot_2", "own_key_slot_3"})
      out.push_back(find<QComboBox>(n)->currentText().toStdString());
    return out;
  }
  static void press(QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Typing into an entry as the user does (each character a key press).
  static void type(QLineEdit* e, const std::string& text) {
    ASSERT_TRUE(e);
    for (char ch : text) {
      QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(ch)));
      QApplication::sendEvent(e, &k);
    }
  }
  void set_entry(const char* name, const std::string& text) {
    find<QLineEdit>(name)->setText(QString::fromStdString(text));
  }
  void click(const char* name) {
    find<QPushButton>(name)->click();
    settle();
  }
  void open_body() { press(find<QWidget>("own_key_deepseek_header")); }
  bool store_wrote() const {
    for (const auto& op : store_->ops())
      if (op.kind == "write") return true;
    return false;
  }

  core::FakeScheduler* scheduler_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(scheduler_)};
  platform::FakeSecretStore* store_ = nullptr;
  std::unique_ptr<platform::ScopedSecretStore> use_store_;
  platform::FakeSystem* system_ = nullptr;
  FakeTransport fake_;
  http::ScopedTransport use_fake_{fake_};
  std::unique_ptr<QWidget> parent_;
  std::vector<std::string> writes_;
  std::vector<std::string> toasts_;
};

// ---- the pieces with rules of their own ----

TEST(OwnKeyPanelRules, NumbersMessagesLabelsAndPreview) {
  struct Number {
    const char* text;
    std::optional<long long> value;
  } numbers[] = {{"12000", 12000},
                 {" 42 ", 42},
                 {"+7", 7},
                 {"-5", -5},
                 {"1_500", 1500},
                 {"", std::nullopt},
                 {"12.5", std::nullopt},
                 {"1__0", std::nullopt},
                 {"abc", std::nullopt},
                 {"_1", std::nullopt},
                 {"-", std::nullopt}};
  for (const Number& n : numbers) EXPECT_EQ(key::parse_whole_number(n.text), n.value) << n.text;

  EXPECT_EQ(key::with_thousands(12000), "12,000");
  EXPECT_EQ(key::with_thousands(999), "999");
  EXPECT_EQ(key::with_thousands(1234567), "1,234,567");

  EXPECT_EQ(key::route_of_label("Quorlan Cloud", 1), "cloud");
  EXPECT_EQ(key::route_of_label("something else", 2), "byok");
  EXPECT_EQ(key::route_of_label("", 3), "cloud");

  const std::string long_answer = std::string(149, 'x') + " \n" + std::string(49, 'y');
  ASSERT_EQ(long_answer.size(), 200u);
  EXPECT_EQ(key::test_preview_text(long_answer), "Test OK: " + std::string(149, 'x') + "...");
  EXPECT_EQ(key::test_preview_text("  Fixed\nline two \r\n"), "Test OK: Fixed line two");
}

// ---- opening ----

TEST_F(OwnKeyPanel, ValuesShownOnOpening) {
  struct Case {
    const char* name;
    json own, local;
    std::vector<std::string> shown_slots;
    std::string limit;
    bool short_text;
    std::string model, base_url, timeout;
    bool fallback;
    std::string subtitle;
  } cases[] = {
      {"nothing stored",
       json::object(),
       json::object(),
       {"Local LLM", "Custom API Key", "Quorlan Cloud"},
       "220",
       false,
       "deepseek-chat",
       "https://api.deepseek.com/v1",
       "18",
       true,
       "Available \u2022 Click to connect"},
      {"everything stored",
       {{"route_priority", {"cloud"}},
        {"auto_local_words_threshold", 300},
        {"prefer_local_for_short_text", true},
        {"model", "DeepSeek-V4-Pro"},
        {"base_url", "https://proxy.example/v1/"},
        {"timeout_sec", 200},
        {"allow_cloud_fallback", false},
        {"connection_state", "connected"}},
       {{"prefer_cloud_above_words", 12000}, {"prefer_local_for_short_text", false}},
       {"Quorlan Cloud", "Local LLM", "Custom API Key"},
       "5000",
       true,
       "deepseek-reasoner",
       "https://proxy.example/v1",
       "90",
       false,
       "Connected"},
      {"the local engine's flag and a zero limit do not count",
       {{"route_mode", "byok_priority"}},
       {{"prefer_cloud_above_words", 0}, {"prefer_local_for_short_text", true}},
       {"Custom API Key", "Quorlan Cloud", "Local LLM"},
       "220",
       false,
       "deepseek-chat",
       "https://api.deepseek.com/v1",
       "18",
       true,
       "Available \u2022 Click to connect"},
  };
  for (const Case& c : cases) {
    options(c.own, c.local);
    render();
    EXPECT_EQ(slot_texts(), c.shown_slots) << c.name;
    EXPECT_EQ(text_of("own_key_short_text_limit"), c.limit) << c.name;
    EXPECT_EQ(find<QCheckBox>("own_key_short_text_box")->isChecked(), c.short_text) << c.name;
    EXPECT_EQ(text_of("own_key_model"), c.model) << c.name;
    EXPECT_EQ(text_of("own_key_base_url"), c.base_url) << c.name;
    EXPECT_EQ(text_of("own_key_timeout"), c.timeout) << c.name;
    EXPECT_EQ(find<QCheckBox>("own_key_allow_fallback")->isChecked(), c.fallback) << c.name;
    EXPECT_EQ(text_of("own_key_subtitle"), c.subtitle) << c.name;
    EXPECT_TRUE(writes_.empty()) << c.name;
  }
}

TEST_F(OwnKeyPanel, TheStoredKeyArrivesFromTheKeyringUnlessTheUserTyped) {
  store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, STORED_KEY);
  options({{"api_key_secure", KEY_REF}});
  store_->set_answer_later(true);

  render();
  EXPECT_EQ(text_of("own_key_api_key"), "");
  store_->release_held();
  settle();
  EXPECT_EQ(text_of("own_key_api_key"), STORED_KEY);
  // Masked with "*" until "Show" is ticked.
  EXPECT_EQ(find<QLineEdit>("own_key_api_key")->displayText().toStdString(),
            std::string(std::string(STORED_KEY).size(), '*'));
  find<QCheckBox>("own_key_show_key")->click();
  EXPECT_EQ(find<QLineEdit>("own_key_api_key")->displayText().toStdString(), STORED_KEY);
  find<QCheckBox>("own_key_show_key")->click();
  EXPECT_EQ(find<QLineEdit>("own_key_api_key")->echoMode(), QLineEdit::Password);

  render();
  type(find<QLineEdit>("own_key_api_key"), TYPED_KEY);
  store_->release_held();
  settle();
  EXPECT_EQ(text_of("own_key_api_key"), TYPED_KEY);
}

TEST_F(OwnKeyPanel, ASaveBeforeTheKeyArrivesLeavesTheStoredKeyAlone) {
  store_->put(key::KEYRING_SERVICE, key::KEYRING_ENTRY, STORED_KEY);
  options({{"api_key_secure", KEY_REF}, {"api_key", ""}});
  store_->set_answer_later(true);
  render();
  open_body();
  set_entry("own_key_model", "deepseek-reasoner");
  click("own_key_save");

  EXPECT_EQ(text_of("own_key_status"), key::SAVED_TEXT);
  EXPECT_EQ(own()["api_key_secure"], KEY_REF);
  EXPECT_EQ(own()["model"], "deepseek-reasoner");
  EXPECT_FALSE(store_wrote());
  EXPECT_EQ(store_->entries().at("Quorlan/custom_api_key"), STORED_KEY);
  for (const std::string& w : writes_) EXPECT_NE(w, "custom_api_key.api_key_secure");
}

// ---- the short-text save ----

TEST_F(OwnKeyPanel, ShortTextSave) {
  struct Case {
    const char* entry;
    bool local_first;
    std::string status;
    json stored;  // null: nothing written
  } cases[] = {
      {"0", true, "Saved. Local is always attempted first.", 0},
      {"12000", true, "Saved. Local tries text up to 12,000 words first.", 12000},
      {"", false, "Saved. Normal routing is used for all text.", 0},
      {"50000", false, "Saved. Normal routing is used for all text.", 50000},
      {"50001", true, key::SHORT_TEXT_RANGE_TEXT, nullptr},
      {"-1", true, key::SHORT_TEXT_RANGE_TEXT, nullptr},
      {"twelve", true, key::SHORT_TEXT_RANGE_TEXT, nullptr},
  };
  for (const Case& c : cases) {
    options(json::object(), json::object());
    writes_.clear();
    render();
    set_entry("own_key_short_text_limit", c.entry);
    find<QCheckBox>("own_key_short_text_box")->setChecked(c.local_first);
    click("own_key_short_text_save");
    EXPECT_EQ(text_of("own_key_short_text_status"), c.status) << c.entry;
    if (c.stored.is_null()) {
      EXPECT_TRUE(writes_.empty()) << c.entry;
      continue;
    }
    const std::vector<std::string> order = {
        "custom_api_key.prefer_local_for_short_text", "custom_api_key.auto_local_words_threshold",
        "local_llm.prefer_local_for_short_text", "local_llm.prefer_cloud_above_words"};
    EXPECT_EQ(writes_, order) << c.entry;
    EXPECT_EQ(own()["auto_local_words_threshold"], c.stored) << c.entry;
    EXPECT_EQ(local()["prefer_cloud_above_words"], c.stored) << c.entry;
    EXPECT_EQ(own()["prefer_local_for_short_text"], c.local_first) << c.entry;
    EXPECT_EQ(local()["prefer_local_for_short_text"], c.local_first) << c.entry;
  }
}

TEST_F(OwnKeyPanel, ALimitAboveTheRouteMaximumIsStoredAsEnteredThenClampedByTheProviderSave) {
  options(json::object());
  render();
  set_entry("own_key_short_text_limit", "12000");
  find<QCheckBox>("own_key_short_text_box")->setChecked(true);
  click("own_key_short_text_save");
  EXPECT_EQ(own()["auto_local_words_threshold"], 12000);
  EXPECT_EQ(local()["prefer_cloud_above_words"], 12000);

  open_body();
  click("own_key_save");
  EXPECT_EQ(own()["auto_local_words_threshold"], 5000);
  EXPECT_EQ(local()["prefer_cloud_above_words"], 5000);
  EXPECT_EQ(local()["prefer_local_for_short_text"], true);
}

// ---- the provider save ----

TEST_F(OwnKeyPanel, ProviderSaveProtectsTheKeyAndWritesEveryField) {
  options({{"connection_state", "connected"}});
  render();
  open_body();
  set_entry("own_key_api_key", TYPED_KEY);
  set_entry("own_key_model", "  deepseek-v4-flash ");
  set_entry("own_key_timeout", "3");
  find<QCheckBox>("own_key_allow_fallback")->setChecked(false);
  click("own_key_save");

  EXPECT_EQ(text_of("own_key_status"), key::SAVED_TEXT);
  EXPECT_EQ(toasts_, std::vector<std::string>{std::string("success:") + key::SAVED_TEXT});
  EXPECT_EQ(text_of("own_key_connection_line"), "Connection: Not connected");
  EXPECT_EQ(text_of("own_key_subtitle"), "Available \u2022 Click to connect");

  const json o = own();
  EXPECT_EQ(o["connection_state"], "connected");  // left alone
  EXPECT_EQ(o["provider"], "deepseek");
  EXPECT_EQ(o["api_key"], "");
  EXPECT_EQ(o["api_key_secure"], KEY_REF);
  EXPECT_EQ(o["model"], "deepseek-chat");
  EXPECT_EQ(o["base_url"], "https://api.deepseek.com/v1");
  EXPECT_EQ(o["timeout_sec"], 6);
  EXPECT_EQ(o["allow_cloud_fallback"], false);
  EXPECT_EQ(o["route_priority"], json::array({"local", "byok", "cloud"}));
  EXPECT_EQ(o["route_mode"], "local_priority");
  EXPECT_EQ(o["auto_local_words_threshold"], 220);
  EXPECT_EQ(store_->entries().at("Quorlan/custom_api_key"), TYPED_KEY);
  const std::vector<std::string> order = {"custom_api_key.provider",
                                          "custom_api_key.api_key",
                                          "custom_api_key.api_key_secure",
                                          "custom_api_key.model",
                                          "custom_api_key.base_url",
                                          "custom_api_key.timeout_sec",
                                          "custom_api_key.allow_cloud_fallback",
                                          "custom_api_key.route_priority",
                                          "custom_api_key.prefer_local_for_short_text",
                                          "custom_api_key.auto_local_words_threshold",
                                          "custom_api_key.route_mode",
                                          "local_llm.prefer_cloud_above_words",
                                          "local_llm.prefer_local_for_short_text"};
  EXPECT_EQ(writes_, order);
  EXPECT_EQ(app_.settings().dump().find(TYPED_KEY), std::string::npos);
}

TEST_F(OwnKeyPanel, AKeyringThatRefusesWritesNothing) {
  options({{"model", "deepseek-chat"}});
  const json before = app_.settings();
  store_->set_status(platform::SecretStatus::no_service);
  render();
  open_body();
  set_entry("own_key_api_key", TYPED_KEY);
  set_entry("own_key_model", "deepseek-reasoner");
  click("own_key_save");

  EXPECT_EQ(text_of("own_key_status"), key::SAVE_FAILED_TEXT);
  EXPECT_EQ(toasts_, std::vector<std::string>{std::string("warn:") + key::SAVE_FAILED_TEXT});
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(app_.settings(), before);

  // The order autosave is a silent save: its failure is shown the same way.
  toasts_.clear();
  find<QComboBox>("own_key_slot_1")->setCurrentIndex(1);
  settle();
  EXPECT_EQ(text_of("own_key_status"), key::SAVE_FAILED_TEXT);
  EXPECT_EQ(toasts_, std::vector<std::string>{std::string("warn:") + key::SAVE_FAILED_TEXT});
  EXPECT_EQ(app_.settings(), before);
}

// ---- the order autosave ----

TEST_F(OwnKeyPanel, OrderAutosaveNormalisesRatherThanSwaps) {
  struct Case {
    const char* slot;
    int index;  // 0 Local LLM, 1 Custom API Key, 2 Quorlan Cloud
    std::vector<std::string> shown;
    json stored;
    const char* mode;
  } cases[] = {
      {"own_key_slot_3",
       0,
       {"Local LLM", "Custom API Key", "Quorlan Cloud"},
       {"local", "byok", "cloud"},
       "local_priority"},
      {"own_key_slot_1",
       1,
       {"Custom API Key", "Quorlan Cloud", "Local LLM"},
       {"byok", "cloud", "local"},
       "byok_priority"},
      {"own_key_slot_2",
       2,
       {"Local LLM", "Quorlan Cloud", "Custom API Key"},
       {"local", "cloud", "byok"},
       "local_priority"},
  };
  for (const Case& c : cases) {
    options({{"route_priority", {"local", "byok", "cloud"}}});
    toasts_.clear();
    render();
    find<QComboBox>(c.slot)->setCurrentIndex(c.index);
    settle();
    EXPECT_EQ(slot_texts(), c.shown) << c.slot;
    EXPECT_EQ(own()["route_priority"], c.stored) << c.slot;
    EXPECT_EQ(own()["route_mode"], c.mode) << c.slot;
    EXPECT_EQ(text_of("own_key_status"), key::ORDER_SAVED_TEXT) << c.slot;
    EXPECT_TRUE(toasts_.empty()) << c.slot;
  }
}

// ---- the tests ----

TEST_F(OwnKeyPanel, ConnectionTestMessagesAndConnectionState) {
  struct Case {
    const char* name;
    std::string key;
    std::vector<http::Response> replies;
    bool ok;
    std::string message;
    std::size_t provider_calls;
  } cases[] = {
      {"answer",
       TYPED_KEY,
       {FakeTransport::reply(200, chat_reply("pong"))},
       true,
       key::CONNECTION_OK_TEXT,
       1},
      {"empty answer",
       TYPED_KEY,
       {FakeTransport::reply(200, chat_reply("", "stop"))},
       false,
       key::CONNECTION_EMPTY_TEXT,
       1},
      {"no credits",
       TYPED_KEY,
       {FakeTransport::reply(402, {{"error", {{"message", "Insufficient Balance"}}}})},
       false,
       key::CONNECTION_402_TEXT,
       1},
      {"provider error",
       TYPED_KEY,
       {FakeTransport::reply(500, {{"error", "internal"}})},
       false,
       "Connection failed (HTTP 500).",
       1},
      {"time-out",
       TYPED_KEY,
       {FakeTransport::failure(http::ErrorKind::ReadTimeout, true)},
       false,
       key::CONNECTION_FAILED_TEXT,
       1},
      {"no key typed and none stored", "", {}, false, key::CONNECTION_FAILED_TEXT, 0},
  };
  for (const Case& c : cases) {
    options({{"connection_state", c.ok ? "not_connected" : "connected"}});
    fake_.clear();
    toasts_.clear();
    for (const auto& r : c.replies) fake_.script("/chat/completions", r);
    render();
    open_body();
    set_entry("own_key_api_key", c.key);
    find<QPushButton>("own_key_test_connection")->click();
    EXPECT_EQ(text_of("own_key_status"), key::TESTING_CONNECTION_TEXT) << c.name;
    settle();
    EXPECT_EQ(text_of("own_key_status"), c.message) << c.name;
    EXPECT_EQ(toasts_, std::vector<std::string>{(c.ok ? "success:" : "warn:") + c.message})
        << c.name;
    EXPECT_EQ(own()["connection_state"], c.ok ? "connected" : "not_connected") << c.name;
    EXPECT_EQ(text_of("own_key_connection_line"),
              c.ok ? "Connection: Connected" : "Connection: Not connected")
        << c.name;
    EXPECT_EQ(fake_.call_count(), c.provider_calls) << c.name;
    if (c.provider_calls) {
      const auto call = fake_.calls().at(0).request;
      EXPECT_EQ(call.headers.at("Authorization"), std::string("Bearer ") + c.key) << c.name;
      EXPECT_EQ((*call.options.json_body)["messages"][1]["content"],
                "<selected_text>\nping\n</selected_text>")
          << c.name;
    }
    // The silent save before the test put the typed key in the keyring.
    if (!c.key.empty()) {
      EXPECT_EQ(own()["api_key_secure"], KEY_REF) << c.name;
    }
  }
  // "Connect" does the same.
  fake_.clear();
  fake_.script("/chat/completions", FakeTransport::reply(200, chat_reply("pong")));
  find<QPushButton>("own_key_connect")->click();
  settle();
  EXPECT_EQ(text_of("own_key_status"), key::CONNECTION_FAILED_TEXT);  // the key field is empty
  set_entry("own_key_api_key", TYPED_KEY);
  find<QPushButton>("own_key_connect")->click();
  settle();
  EXPECT_EQ(text_of("own_key_status"), key::CONNECTION_OK_TEXT);
}

TEST_F(OwnKeyPanel, EnhanceTestMessagesAndPreview) {
  const std::string long_answer = std::string(149, 'a') + " " + std::string(50, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::vector<http::Response> replies;
    std::string message;
  } cases[] = {
      {"a 200-character answer",
       key::TEST_TEXT,
       {FakeTransport::reply(200, chat_reply(long_answer))},
       "Test OK: " + std::string(149, 'a') + "..."},
      {"empty answer",
       key::TEST_TEXT,
       {FakeTransport::reply(200, chat_reply("", "stop"))},
       key::TEST_EMPTY_TEXT},
      {"no credits",
       key::TEST_TEXT,
       {FakeTransport::reply(402, json::object())},
       key::TEST_402_TEXT},
      {"provider error",
       key::TEST_TEXT,
       {FakeTransport::reply(503, json::object())},
       "Test failed (HTTP 503)."},
      {"not JSON",
       key::TEST_TEXT,
       {FakeTransport::text_reply(200, "<html>")},
       key::TEST_FAILED_TEXT},
      {"no text", "   \n ", {}, key::EMPTY_TEST_TEXT},
  };
  for (const Case& c : cases) {
    options(json::object());
    fake_.clear();
    toasts_.clear();
    for (const auto& r : c.replies) fake_.script("/chat/completions", r);
    render();
    open_body();
    set_entry("own_key_api_key", TYPED_KEY);
    find<QPlainTextEdit>("own_key_test_text")->setPlainText(QString::fromStdString(c.text));
    click("own_key_test_enhance");
    EXPECT_EQ(text_of("own_key_status"), c.message) << c.name;
    ASSERT_FALSE(toasts_.empty()) << c.name;
    EXPECT_EQ(toasts_.back().substr(toasts_.back().find(':') + 1), c.message) << c.name;
    EXPECT_EQ(fake_.call_count(), c.replies.size()) << c.name;
  }
}

TEST_F(OwnKeyPanel, AnOutcomeForAPanelThatIsGoneIsDropped) {
  options({{"connection_state", "not_connected"}});
  fake_.script("/chat/completions", FakeTransport::reply(200, chat_reply("pong")));
  render();
  open_body();
  set_entry("own_key_api_key", TYPED_KEY);
  find<QPushButton>("own_key_test_connection")->click();
  for (int i = 0; i < 500 && app_.workers().running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  toasts_.clear();
  parent_.reset();
  scheduler_->run_due();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(own()["connection_state"], "not_connected");
}

// ---- the accordion, the links, the coming-soon headers ----

TEST_F(OwnKeyPanel, AccordionOpensAndClosesFromItsHeader) {
  options(json::object());
  render();
  auto* header = find<QWidget>("own_key_deepseek_header");
  auto* body = find<QWidget>("own_key_deepseek_body");
  EXPECT_FALSE(body->isVisibleTo(parent_.get()));
  press(header);
  EXPECT_TRUE(body->isVisibleTo(parent_.get()));
  press(header);
  EXPECT_FALSE(body->isVisibleTo(parent_.get()));
}

TEST_F(OwnKeyPanel, LinksOpenTheirAddressesThroughThePlatform) {
  app_.with_settings([](json& s) { s[key::DOCS_PAGE_SETTING] = "https://docs.example/api"; });
  options(json::object());
  render();
  open_body();
  press(find<QLabel>("own_key_link_key"));
  press(find<QLabel>("own_key_link_docs"));
  press(find<QLabel>("own_key_link_top_up"));
  const std::vector<std::string> expected = {std::string("open_url ") + key::DEFAULT_KEY_PAGE,
                                             "open_url https://docs.example/api",
                                             std::string("open_url ") + key::DEFAULT_TOP_UP_PAGE};
  EXPECT_EQ(system_->actions, expected);
}

TEST_F(OwnKeyPanel, ComingSoonHeadersDoNothing) {
  options({{"model", "deepseek-chat"}});
  const json before = app_.settings();
  render();
  const int height = parent_->sizeHint().height();
  for (const char* name : {"own_key_soon_chatgpt", "own_key_soon_grok", "own_key_soon_gemini",
                           "own_key_soon_claude"}) {
    press(find<QWidget>(name));
    settle();
  }
  EXPECT_EQ(parent_->sizeHint().height(), height);
  EXPECT_FALSE(find<QWidget>("own_key_deepseek_body")->isVisibleTo(parent_.get()));
  EXPECT_EQ(text_of("own_key_status"), "");
  EXPECT_TRUE(writes_.empty());
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(app_.settings(), before);
}

}  // namespace
