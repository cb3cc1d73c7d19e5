// The style memory's backup file and its automatic Drive sync: the file's failures as a table,
// the records an import reads and skips, the plaintext an export writes (read back with a
// decryption of the test's own), the effective interval as a table, the automatic passphrase,
// and the automatic upload against the stand-in service with its interval, in-progress marker
// and state file.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "addons/style_index/backup.h"
#include "addons/style_index/style_index.h"
#include "style_env.h"
#include "support/standin.h"

namespace {

namespace si = addons::style_index;
using style_test::json;
using style_test::Seed;
using testsupport::Standin;

constexpr const char* TOKEN = "demo-token-0000000000000000";
constexpr int FAST_ITERATIONS = 1000;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The file layout, built here from the pieces with OpenSSL directly.
std::string sealed_file(const std::string& passphrase, const std::string& plaintext) {
  std::string salt(16, '\0'), nonce(12, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
  const std::string key = si::_derive_key(passphrase, salt);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  std::string out(plaintext.size() + 16, '\0');
  int len = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plaintext.data()),
                    static_cast<int>(plaintext.size()));
  int fin = 0;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + len + fin);
  EVP_CIPHER_CTX_free(ctx);
  return si::_magic() + salt + nonce + out;
}

// The plaintext of a file, opened here with OpenSSL directly.
std::string opened_plaintext(const std::string& file, const std::string& passphrase) {
  const std::string salt = file.substr(8, 16), nonce = file.substr(24, 12);
  const std::string body = file.substr(36, file.size() - 36 - 16);
  std::string tag = file.substr(file.size() - 16);
  const std::string key = si::_derive_key(passphrase, salt);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  std::string out(body.size(), '\0');
  int len = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(body.data()),
                    static_cast<int>(body.size()));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  int fin = 0;
  const int verified =
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  EVP_CIPHER_CTX_free(ctx);
  return verified == 1 ? out : std::string("<tag did not verify>");
}

class StyleBackup : public ::testing::Test {
 protected:
  void SetUp() override { si::testing::set_kdf_iterations(FAST_ITERATIONS); }
  void TearDown() override { si::testing::set_kdf_iterations(0); }
  std::filesystem::path file(const char* name) const { return env.local_dir() / name; }

  style_test::StyleEnv env;
};

TEST_F(StyleBackup, ARoundTripAtTheFullIterationCountKeepsEveryPair) {
  si::testing::set_kdf_iterations(0);
  style_test::seed(Seed{"first draft", "First draft.", "app:WINWORD.EXE", 100});
  style_test::seed(Seed{"second", "Second.", "", 200});
  const json out = si::export_encrypted(file("b.quorlan"), "correct horse");
  ASSERT_EQ(out, (json{{"ok", true}, {"count", 2}}));
  const std::string bytes = read_file(file("b.quorlan"));
  EXPECT_EQ(bytes.substr(0, 8), std::string("QORLN\x01\x00\x00", 8));
  style_test::exec_sql("DELETE FROM enhancements");
  EXPECT_EQ(si::import_encrypted(file("b.quorlan"), "correct horse"),
            (json{{"ok", true}, {"imported", 2}}));
  EXPECT_EQ(style_test::query("SELECT original_text, enhanced_text, context_key, ts FROM "
                              "enhancements ORDER BY id"),
            (json{{"first draft", "First draft.", "app:WINWORD.EXE", 100},
                  {"second", "Second.", "", 200}}));
}

TEST_F(StyleBackup, BrokenFilesGiveTheirOwnTexts) {
  const std::string good_plain = R"({"version":1,"exported_at":1,"enhancements":[]})";
  struct Case {
    const char* name;
    std::string bytes;
    std::string passphrase;
    std::string error;  // empty: any text but the four fixed ones
  };
  std::string wrong_tag = si::_magic() + std::string(44, 'x');
  const Case cases[] = {
      {"51 bytes", si::_magic() + std::string(43, 'x'), "p", "File is too small or corrupted."},
      {"52 bytes, wrong tag", wrong_tag, "p", "Wrong passphrase or file is corrupted."},
      {"other first bytes", "QORLN\x02" + std::string(60, '\0'), "p",
       "Not a valid Quorlan backup file."},
      {"wrong passphrase", sealed_file("right", good_plain), "wrong",
       "Wrong passphrase or file is corrupted."},
      {"no enhancements", sealed_file("p", R"({"version":1})"), "p",
       "Backup file has an unexpected format."},
      {"enhancements not a list", sealed_file("p", R"({"enhancements":{"a":1}})"), "p",
       "Backup file has an unexpected format."},
      {"a list at the top", sealed_file("p", R"([1,2])"), "p",
       "Backup file has an unexpected format."},
      {"plaintext not JSON", sealed_file("p", "not json at all"), "p", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file("case.quorlan"), c.bytes);
    const json r = si::import_encrypted(file("case.quorlan"), c.passphrase);
    EXPECT_EQ(r["ok"], false);
    if (c.error.empty()) {
      const std::string e = r["error"];
      EXPECT_FALSE(e.empty());
      for (const char* fixed :
           {"File is too small or corrupted.", "Not a valid Quorlan backup file.",
            "Wrong passphrase or file is corrupted.", "Backup file has an unexpected format."})
        EXPECT_NE(e, fixed);
    } else {
      EXPECT_EQ(r["error"], c.error);
    }
  }
  EXPECT_EQ(style_test::count(), 0);
  EXPECT_EQ(si::import_encrypted(file("missing.quorlan"), "p")["ok"], false);
}

TEST_F(StyleBackup, ImportReadsEachRecordAndSkipsTheUnreadable) {
  const std::string long_original = std::string(1990, 'a') + std::string(20, 'x') + "\u00e9\u00e9";
  json records = json::array({
      {{"original", "no time"}, {"enhanced", "No time."}},
      {{"original", "a word as time"}, {"enhanced", "x"}, {"ts", "yesterday"}},
      {{"original", ""}, {"enhanced", ""}, {"ts", 50}},
      "not an object",
      {{"original", long_original},
       {"enhanced", "E"},
       {"mode", std::string(70, 'm')},
       {"context_key", std::string(130, 'c')},
       {"ts", "77"},
       {"char_count", 2012}},
      {{"original", "zero time"}, {"enhanced", "Z"}, {"ts", 0}, {"user_token", "old-token"}},
  });
  write_file(file("r.quorlan"),
             sealed_file("p", json{{"version", 1}, {"enhancements", records}}.dump()));
  env.now = 5000;
  EXPECT_EQ(si::import_encrypted(file("r.quorlan"), "p"), (json{{"ok", true}, {"imported", 4}}));
  const json rows = style_test::query(
      "SELECT original_text, enhanced_text, ts, char_count, length(mode), length(context_key), "
      "user_token, rejected, embedding IS NULL FROM enhancements ORDER BY id");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (json{"no time", "No time.", 5000, 0, 0, 0, "", 0, 1}));
  EXPECT_EQ(rows[1], (json{"", "", 50, 0, 0, 0, "", 0, 1}));
  // Cuts count characters: the 2,000th is the first "x" run's tenth, whatever the bytes.
  EXPECT_EQ(rows[2][0], std::string(1990, 'a') + std::string(10, 'x'));
  EXPECT_EQ(rows[2][2], 77);
  EXPECT_EQ(rows[2][3], 2012);
  EXPECT_EQ(rows[2][4], 64);
  EXPECT_EQ(rows[2][5], 128);
  EXPECT_EQ(rows[3][2], 5000);
  EXPECT_EQ(rows[3][6], "");

  // Nothing is compared with what is there: the same file again adds its pairs again.
  EXPECT_EQ(si::import_encrypted(file("r.quorlan"), "p")["imported"], 4);
  EXPECT_EQ(style_test::count(), 8);
}

TEST_F(StyleBackup, ExportWritesThePlaintextInItsOrderOldestFirst) {
  style_test::seed(Seed{"zweite", "Zwe\u00efte.", "browser:docs.google.com", 300});
  style_test::seed(Seed{"first", "First.", "app:X.EXE", 100, std::string("[0.5]"), 1});
  env.now = 4242;
  ASSERT_EQ(si::export_encrypted(file("e.quorlan"), "pass")["count"], 2);
  const std::string bytes = read_file(file("e.quorlan"));
  const std::string plain = opened_plaintext(bytes, "pass");
  EXPECT_EQ(plain,
            "{\"version\":1,\"exported_at\":4242,\"enhancements\":["
            "{\"original\":\"first\",\"enhanced\":\"First.\",\"mode\":\"\",\"user_token\":\"\","
            "\"ts\":100,\"char_count\":5,\"context_key\":\"app:X.EXE\"},"
            "{\"original\":\"zweite\",\"enhanced\":\"Zwe\u00eft"
            "e.\",\"mode\":\"\",\"user_token\":\"\",\"ts\":300,\"char_count\":6,"
            "\"context_key\":\"browser:docs.google.com\"}]}");
  // Fresh salt and nonce for every file.
  ASSERT_EQ(si::export_encrypted(file("f.quorlan"), "pass")["count"], 2);
  EXPECT_NE(read_file(file("f.quorlan")).substr(8, 28), bytes.substr(8, 28));

  style_test::exec_sql("DELETE FROM enhancements");
  ASSERT_EQ(si::export_encrypted(file("empty.quorlan"), "pass"),
            (json{{"ok", true}, {"count", 0}}));
  EXPECT_EQ(json::parse(opened_plaintext(read_file(file("empty.quorlan")), "pass"))["enhancements"],
            json::array());
  EXPECT_EQ(si::import_encrypted(file("empty.quorlan"), "pass"),
            (json{{"ok", true}, {"imported", 0}}));
  EXPECT_EQ(si::export_encrypted(env.local_dir() / "no" / "such" / "x.quorlan", "p")["ok"], false);
}

TEST(StyleBackupInterval, TheSettingAndTheEnvironmentGiveTheEffectiveInterval) {
  struct Case {
    const char* env;  // nullptr: unset
    json settings;
    std::int64_t expected;
  };
  const Case cases[] = {
      {nullptr, json::object(), 10},
      {nullptr, {{"psi_auto_sync_interval_secs", nullptr}}, 10},
      {nullptr, {{"psi_auto_sync_interval_secs", 2}}, 5},
      {nullptr, {{"psi_auto_sync_interval_secs", 100000}}, 86400},
      {nullptr, {{"psi_auto_sync_interval_secs", 12.9}}, 12},
      {nullptr, {{"psi_auto_sync_interval_secs", " 30 "}}, 30},
      {nullptr, {{"psi_auto_sync_interval_secs", "soon"}}, 10},
      {"", json::object(), 10},
      {"abc", json::object(), 10},
      {"3", json::object(), 5},
      {"200000", json::object(), 86400},
      {"60", json::object(), 60},
      {"3", {{"psi_auto_sync_interval_secs", "soon"}}, 5},
      {"0", {{"psi_auto_sync_interval_secs", "soon"}}, 10},
      {"100000", {{"psi_auto_sync_interval_secs", "soon"}}, 100000},
      {"60", {{"psi_auto_sync_interval_secs", 20}}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.settings.dump());
    testsupport::ScopedEnv env(si::AUTO_SYNC_INTERVAL_ENV,
                               c.env ? std::optional<std::string>(c.env) : std::nullopt);
    si::testing::reload_interval_env();
    EXPECT_EQ(si::_auto_sync_interval_secs(c.settings), c.expected);
  }
  si::testing::reload_interval_env();
}

TEST(StyleBackupPassphrase, IsTheDigestOfThePrefixAndTheToken) {
  const std::string a = si::auto_sync_passphrase(json::object(), "tok-a");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, si::auto_sync_passphrase(json{{"psi_auto_sync_key_prefix", ""}}, "tok-a"));
  EXPECT_EQ(a, si::auto_sync_passphrase(
                   json{{"psi_auto_sync_key_prefix", si::AUTO_SYNC_KEY_PREFIX_DEFAULT}}, "tok-a"));
  EXPECT_NE(a, si::auto_sync_passphrase(json::object(), "tok-b"));
  EXPECT_NE(a, si::auto_sync_passphrase(json{{"psi_auto_sync_key_prefix", "another"}}, "tok-a"));
  EXPECT_EQ(std::string(si::AUTO_SYNC_KEY_PREFIX_DEFAULT).size(), 24u);
}

// ---- the automatic upload against the stand-in ----

class AutoSync : public StyleBackup {
 protected:
  void SetUp() override {
    StyleBackup::SetUp();
    ::unsetenv(si::AUTO_SYNC_INTERVAL_ENV);
    si::testing::reload_interval_env();
    env.app.replace_settings(json{{"psi_auto_sync_drive", true}});
    style_test::seed(Seed{"one", "One.", "", 10});
    style_test::seed(Seed{"two", "Two.", "", 20});
  }
  addons::SettingsRef settings() { return addons::SettingsRef::of_app(env.app); }
  void connect_drive() {
    json accounts = svc.state()["accounts"];
    accounts[0]["drive_connected"] = true;
    svc.patch_state(json{{"accounts", accounts}});
  }
  void sync() { si::_maybe_auto_sync(settings(), svc.base_url(), TOKEN); }
  std::size_t status_calls() { return svc.requests("/backup/drive-status").size(); }
  bool settled() {
    return style_test::eventually([&] { return env.app.workers().running() == 0; });
  }
  json state() { return si::read_sync_state(); }

  Standin svc;
};

TEST_F(AutoSync, AConnectedDriveReceivesTheWholeHistoryAndTheStateRecordsIt) {
  connect_drive();
  env.now = 100000;
  sync();
  ASSERT_TRUE(style_test::eventually([&] { return state().value("last_sync_ts", 0) == 100000; }));
  EXPECT_EQ(state(),
            (json{{"in_progress_ts", 0}, {"last_sync_ts", 100000}, {"last_sync_count", 2}}));
  const json upload = svc.requests("/backup/drive-upload").at(0);
  EXPECT_EQ(upload["headers"]["Authorization"], std::string("Bearer ") + TOKEN);
  EXPECT_EQ(upload["json"]["filename"], "Quorlan_PSI_AutoSync.quorlan");
  EXPECT_EQ(svc.requests("/backup/drive-status").at(0)["query"]["user_token"], TOKEN);
  // The Drive file opens with the automatic passphrase.
  const auto download = velloq::http_client::http_once(
      "GET", svc.url("/backup/drive-download"), 5.0, {},
      {.params = {{"user_token", TOKEN}, {"filename", "Quorlan_PSI_AutoSync.quorlan"}}});
  style_test::exec_sql("DELETE FROM enhancements");
  EXPECT_EQ(si::import_from_bytes(download.body, si::auto_sync_passphrase(json::object(), TOKEN)),
            (json{{"ok", true}, {"imported", 2}}));
}

TEST_F(AutoSync, TheIntervalAndTheMarkerDecideWhetherAnAttemptStarts) {
  struct Case {
    const char* name;
    json state;
    bool starts;
  };
  const std::int64_t now = 200000;
  const Case cases[] = {
      {"9 s after the last success", {{"last_sync_ts", now - 9}}, false},
      {"10 s after it", {{"last_sync_ts", now - 10}}, true},
      {"a marker 299 s old", {{"in_progress_ts", now - 299}}, false},
      {"a marker 300 s old", {{"in_progress_ts", now - 300}}, true},
      {"an unreadable state", json("not an object"), true},
  };
  env.now = now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    si::write_sync_state(c.state);
    const std::size_t before = status_calls();
    sync();
    ASSERT_TRUE(settled());
    EXPECT_EQ(status_calls() - before, c.starts ? 1u : 0u);
    if (c.starts) {
      EXPECT_EQ(state()["in_progress_ts"], now);
    }
  }
}

TEST_F(AutoSync, WithoutDriveEveryAttemptEndsAtTheStatusAndTheMarkerHoldsTheNext) {
  env.now = 300000;
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(status_calls(), 1u);
  EXPECT_EQ(state()["in_progress_ts"], 300000);
  env.now = 300000 + 299;
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(status_calls(), 1u);
  env.now = 300000 + 300;
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(status_calls(), 2u);
  EXPECT_TRUE(svc.requests("/backup/drive-upload").empty());
}

TEST_F(AutoSync, AnErrorStatusClearsTheMarkerAndAReplyWithoutOkKeepsIt) {
  connect_drive();
  env.now = 400000;
  svc.script(json{{"path", "/backup/drive-upload"}, {"status", 500}, {"json", {{"error", "x"}}}});
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(state(), (json{{"in_progress_ts", 0}}));

  svc.script(json{{"path", "/backup/drive-upload"}, {"json", {{"ok", false}}}});
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(state(), (json{{"in_progress_ts", 400000}}));
}

TEST_F(AutoSync, NothingStartsWhileOffSignedOutOrWithAnUnusableAddress) {
  connect_drive();
  env.now = 500000;
  si::_maybe_auto_sync(settings(), "ftp://example.invalid", TOKEN);
  si::_maybe_auto_sync(settings(), svc.base_url(), "");
  si::_maybe_auto_sync(settings(), "", TOKEN);
  env.app.set_setting("psi_auto_sync_drive", false);
  sync();
  ASSERT_TRUE(settled());
  EXPECT_EQ(status_calls(), 0u);
  EXPECT_FALSE(std::filesystem::exists(si::_auto_sync_state_path()));
}

TEST_F(AutoSync, ACompletedEnhancementGivesTheUploadItsChance) {
  connect_drive();
  env.now = 600000;
  env.app.replace_settings(json{{"psi_auto_sync_drive", true},
                                {"backend_url", svc.base_url()},
                                {"addons", {{"personal_style_index", true}}}});
  auto addon = si::load_addon();
  addon->on_enhance_completed(
      addons::CompletedRuntime{settings(), "three", "Three.", "fast", "", TOKEN});
  ASSERT_TRUE(style_test::eventually([&] { return state().value("last_sync_ts", 0) == 600000; }));
}

}  // namespace
