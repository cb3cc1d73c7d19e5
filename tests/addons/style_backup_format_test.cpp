// The backup file against an independent reader and writer (tests/fixtures/style/
// backup_reader.py, Debian's python3-cryptography: PBKDF2-HMAC-SHA256 and AES-GCM): an exported
// file opens there with its keys in order and its values, non-ASCII written as itself; a file
// written there imports here.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "addons/style_index/backup.h"
#include "style_env.h"

namespace {

namespace si = addons::style_index;
using style_test::json;
using style_test::Seed;

const std::string READER = std::string(QUORLAN_FIXTURES_DIR) + "/style/backup_reader.py";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the command and gives its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

TEST(StyleBackupFormat, AnExportOpensInTheReaderAndTheReadersFileImports) {
  style_test::StyleEnv env;
  style_test::seed(Seed{"caf\u00e9 draft", "Caf\u00e9 draft \u2014 done.",
                        "browser:mail.google.com", 1700000100});
  style_test::seed(Seed{"older one", "Older one.", "", 1700000000});
  env.now = 1700000500;
  const auto path = env.local_dir() / "export.quorlan";
  ASSERT_EQ(si::export_encrypted(path, "p\u00e4ss phrase")["ok"], true);

  const json read = json::parse(run("python3 " + quoted(READER) + " read " + quoted(path.string()) +
                                    " " + quoted("p\u00e4ss phrase")));
  EXPECT_EQ(read["keys"], (json{"version", "exported_at", "enhancements"}));
  const json record_keys{"original", "enhanced",   "mode",       "user_token",
                         "ts",       "char_count", "context_key"};
  EXPECT_EQ(read["record_keys"], (json{record_keys, record_keys}));
  EXPECT_EQ(read["non_ascii_as_itself"], true);
  const json& doc = read["object"];
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["exported_at"], 1700000500);
  EXPECT_EQ(doc["enhancements"][0]["original"], "older one");
  EXPECT_EQ(doc["enhancements"][1], (json{{"original", "caf\u00e9 draft"},
                                          {"enhanced", "Caf\u00e9 draft \u2014 done."},
                                          {"mode", ""},
                                          {"user_token", ""},
                                          {"ts", 1700000100},
                                          {"char_count", 11},
                                          {"context_key", "browser:mail.google.com"}}));

  // And the other way round: a file the reader wrote.
  const auto theirs = env.local_dir() / "theirs.quorlan";
  const json records = json::array({{{"original", "\u00fcber alles"},
                                     {"enhanced", "\u00dcber alles."},
                                     {"mode", "smart"},
                                     {"user_token", ""},
                                     {"ts", 1690000000},
                                     {"char_count", 10},
                                     {"context_key", "app:X.EXE"}}});
  const auto records_file = env.local_dir() / "records.json";
  std::ofstream(records_file) << records.dump();
  run("python3 " + quoted(READER) + " write " + quoted(theirs.string()) + " secret < " +
      quoted(records_file.string()));
  style_test::exec_sql("DELETE FROM enhancements");
  EXPECT_EQ(si::import_encrypted(theirs, "secret"), (json{{"ok", true}, {"imported", 1}}));
  EXPECT_EQ(style_test::query("SELECT original_text, enhanced_text, mode, ts, char_count, "
                              "context_key FROM enhancements"),
            (json{{"\u00fcber alles", "\u00dcber alles.", "smart", 1690000000, 10, "app:X.EXE"}}));
  EXPECT_EQ(si::import_encrypted(theirs, "Secret")["error"],
            "Wrong passphrase or file is corrupted.");
}

}  // namespace
