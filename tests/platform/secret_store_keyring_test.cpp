// The own provider key against a real Secret Service: gnome-keyring on a private session bus
// with a throw-away home, started by keyring_session.sh, which runs each suite in a session of
// its own (RealKeyring unlocked, LockedKeyring locked by the test, NoKeyringService without a
// bus). What the keyring holds is read independently with secret-tool.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "accounts/session.h"
#include "accounts/signin.h"
#include "addons/custom_api_key/config.h"
#include "addons/custom_api_key/custom_api_key.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "platform/secret_store.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

namespace key = addons::custom_api_key;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// What secret-tool finds under the entry QtKeychain writes (its schema's `server` and `user`
// attributes), or nothing.
std::optional<std::string> keyring_lookup() {
  FILE* p = ::popen("secret-tool lookup server Quorlan user custom_api_key 2>/dev/null", "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

// Waits up to 5 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The stored form _secure_key_for_storage answers (outer nothing: no answer within 5 s).
std::optional<std::optional<std::string>> store_key(const std::string& k) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  key::_secure_key_for_storage(
      k, [promise](std::optional<std::string> stored) { promise->set_value(std::move(stored)); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The key as the route reads it, on a worker thread (this is the user-interface thread).
std::string read_on_worker(const json& options) {
  std::string k;
  std::thread([&] { k = key::_cfg_api_key(options); }).join();
  return k;
}

// A settings file of the test's own, an application over it, and the add-on switched on the way
// the Features section switches it.
class KeyringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<testsupport::ConfigSandbox>();
    auto scheduler = std::make_unique<core::FakeScheduler>();
    scheduler_ = scheduler.get();
    app_ = std::make_unique<core::App>(std::move(scheduler));
    core::set_current(app_.get());
    app_->replace_settings(velloq::config::load_settings());
    // Sign-out's event goes nowhere.
    app_->with_settings([](json& s) { s["backend_url"] = "http://127.0.0.1:9"; });
  }
  void TearDown() override {
    core::set_current(nullptr);
    app_.reset();
    sandbox_.reset();
  }

  void save_options(const json& options) {
    app_->with_settings([&](json& s) { s["addons_config"]["custom_api_key"] = options; });
    app_->save_settings();
  }
  json options() {
    return app_->with_settings([](json& s) {
      return s.value("addons_config", json::object()).value("custom_api_key", json::object());
    });
  }
  // on_enabled with the switch record's two option functions over the live settings, then the
  // user-interface work it leaves, for up to 5 s.
  void switch_on(const std::function<bool()>& settled) {
    addons::SwitchUi ui;
    ui.settings = addons::SettingsRef::of_app(*app_);
    ui.get_addon_config = [this](const std::string&) { return options(); };
    ui.set_addon_config_value = [this](const std::string& k, const std::string& f, const json& v) {
      app_->with_settings([&](json& s) { s["addons_config"][k][f] = v; });
      app_->save_settings();
    };
    key::load_addon()->on_enabled(ui);
    eventually([&] {
      scheduler_->run_due();
      return settled();
    });
  }
  std::string settings_file_text() const { return sandbox_->read_settings_text(); }

  std::unique_ptr<testsupport::ConfigSandbox> sandbox_;
  core::FakeScheduler* scheduler_ = nullptr;
  std::unique_ptr<core::App> app_;
};

using RealKeyring = KeyringFixture;

TEST_F(RealKeyring, AStoredKeyReadsBackAndOnlyItsReferenceIsInTheSettings) {
  const auto stored = store_key("  sk-real-0001  ");
  ASSERT_TRUE(stored.has_value()) << "the keyring did not answer";
  ASSERT_EQ(*stored, std::optional<std::string>(key::KEYRING_REFERENCE));
  EXPECT_EQ(keyring_lookup(), std::optional<std::string>("sk-real-0001"));
  EXPECT_EQ(read_on_worker(json{{"api_key_secure", key::KEYRING_REFERENCE}}), "sk-real-0001");
}

TEST_F(RealKeyring, SwitchingOnMovesTheLegacyKeyOutOfTheSettingsFile) {
  save_options(json{{"api_key", "sk-legacy-0002"}});
  ASSERT_NE(settings_file_text().find("sk-legacy-0002"), std::string::npos);
  switch_on([&] { return options().value("api_key_secure", "") == key::KEYRING_REFERENCE; });
  EXPECT_EQ(options()["api_key_secure"], key::KEYRING_REFERENCE);
  EXPECT_EQ(options()["api_key"], "");
  const std::string file = settings_file_text();
  EXPECT_EQ(file.find("sk-legacy-0002"), std::string::npos) << file;
  EXPECT_NE(file.find("\"keyring:custom_api_key\""), std::string::npos);
  EXPECT_EQ(keyring_lookup(), std::optional<std::string>("sk-legacy-0002"));
  EXPECT_EQ(read_on_worker(options()), "sk-legacy-0002");
}

TEST_F(RealKeyring, AnEmptyKeyRemovesTheEntry) {
  ASSERT_EQ(*store_key("sk-real-0003"), std::optional<std::string>(key::KEYRING_REFERENCE));
  ASSERT_TRUE(keyring_lookup().has_value());
  EXPECT_EQ(*store_key("   "), std::optional<std::string>(""));
  EXPECT_TRUE(eventually([] { return !keyring_lookup().has_value(); }));
  EXPECT_EQ(read_on_worker(json{{"api_key_secure", key::KEYRING_REFERENCE}}), "");
}

TEST_F(RealKeyring, SignOutRemovesTheEntry) {
  // The listener the composition root installs (the wiring test shows that it does).
  accounts::session::add_session_listener(
      [](accounts::session::SessionEvent) { key::on_account_options_removed(); });
  ASSERT_EQ(*store_key("sk-real-0004"), std::optional<std::string>(key::KEYRING_REFERENCE));
  save_options(json{{"api_key_secure", key::KEYRING_REFERENCE}});
  accounts::session::logout();
  EXPECT_FALSE(app_->settings().contains("addons_config"));
  EXPECT_TRUE(eventually([] { return !keyring_lookup().has_value(); }));
  delete accounts::signin::_login_win_ref();
}

using LockedKeyring = KeyringFixture;

TEST_F(LockedKeyring, ALockedKeyringFailsTheSaveAndNothingIsWritten) {
  ASSERT_EQ(*store_key("sk-before-0005"), std::optional<std::string>(key::KEYRING_REFERENCE));
  QDBusMessage lock =
      QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     "org.freedesktop.Secret.Service", "Lock");
  lock << QVariant::fromValue(
      QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
  const QDBusMessage locked = QDBusConnection::sessionBus().call(lock, QDBus::Block, 5000);
  ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

  const fs::path keyring_file =
      fs::path(std::getenv("HOME")) / ".local/share/keyrings/login.keyring";
  const std::string before = testsupport::read_file(keyring_file);

  const auto stored = store_key("sk-after-0005");
  ASSERT_TRUE(stored.has_value()) << "the keyring did not answer";
  EXPECT_EQ(*stored, std::nullopt);

  save_options(json{{"api_key", "sk-legacy-0005"}});
  switch_on([] { return false; });  // gives the refused write its full time
  EXPECT_EQ(options()["api_key"], "sk-legacy-0005") << "the legacy field stays untouched";
  EXPECT_FALSE(options().contains("api_key_secure"));
  EXPECT_EQ(settings_file_text().find("keyring:"), std::string::npos);

  EXPECT_EQ(testsupport::read_file(keyring_file), before) << "the keyring file is unchanged";
  EXPECT_EQ(read_on_worker(json{{"api_key_secure", key::KEYRING_REFERENCE}}), "");
}

using NoKeyringService = KeyringFixture;

TEST_F(NoKeyringService, WithoutASecretServiceTheSaveFailsAndNothingIsWritten) {
  const auto stored = store_key("sk-none-0006");
  ASSERT_TRUE(stored.has_value()) << "the store did not answer";
  EXPECT_EQ(*stored, std::nullopt);

  save_options(json{{"api_key", "sk-legacy-0006"}});
  switch_on([] { return false; });
  EXPECT_EQ(options()["api_key"], "sk-legacy-0006");
  EXPECT_FALSE(options().contains("api_key_secure"));
  EXPECT_EQ(settings_file_text().find("keyring:"), std::string::npos);
  EXPECT_EQ(read_on_worker(json{{"api_key_secure", key::KEYRING_REFERENCE}}), "");
}

}  // namespace
