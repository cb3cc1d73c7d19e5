#include "accounts/legal.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/app.h"
#include "core/resources.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

using json = nlohmann::ordered_json;
namespace legal = accounts::legal;

const char* PAGE = R"(<html><head><title>Terms</title><style>p { color: red }</style></head>
<body><nav><a href="/">Home</a> <span>Menu text</span></nav>
<div class="page legal" id="doc">
  <svg viewBox="0 0 10 10"><title>icon title</title><path d="M0 0"/></svg>
  <span class="badge">Offline <b>Copy</b> badge</span>
  <h1>Terms   of&nbsp;Service</h1>
  <p>Offline Copy</p>
  <p>Welcome &amp; thanks.<br>Second	line.</p>
  <script>var s = "<p>not text</p>";</script>
  <ul><li>First item</li><li>Second &lt;item&gt;</li></ul>
  <div><p>Nested   paragraph</p></div>
</div>
<div class="legal"><p>Another legal block</p></div>
<footer>Footer text</footer>
</body></html>)";

TEST(LegalText, KeepsTheContainersStructureAndDropsIconsBadgesAndScripts) {
  EXPECT_EQ(legal::_legal_html_to_text(PAGE),
            "Terms of\xC2\xA0Service\n\n"
            "Welcome & thanks.\n\n"
            "Second line.\n\n"
            "* First item\n\n"
            "* Second <item>\n\n"
            "Nested paragraph");
}

TEST(LegalText, WithoutAContainerTheWholePageCounts) {
  EXPECT_EQ(legal::_legal_html_to_text("<h2>Privacy</h2><p>We keep little.</p><p>LEGAL</p>"),
            "Privacy\n\nWe keep little.");
  EXPECT_EQ(legal::_legal_html_to_text("  plain words  "), "plain words");
}

std::string sha256_prefix(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

TEST(LegalVersion, RulesInOrder) {
  const struct {
    std::string markup, source, fallback, version;
  } cases[] = {
      {R"(<meta name="legal-version" content=" 3.2 "><p>Last updated: March 5, 2026</p>)", "live",
       "", "3.2"},
      {R"(<meta property="LegalVersion" content="7">)", "live", "", "7"},
      {R"(<meta name="legal_version" content="8">)", "live", "", "8"},
      {R"(<meta name="version" content="9">)", "live", "", "9"},
      {R"(<meta name="app-version" content="9"><p>x</p>)", "live", "",
       "content:" + sha256_prefix("x")},
      {"<p>Last updated: March 5, 2026</p>", "live", "", "2026-03-05"},
      {"<p>Effective Date - Sept. 30, 2025</p>", "live", "", "2025-09-30"},
      {"<p>effective date 2026-02-01</p>", "live", "", "2026-02-01"},
      {"<p>Last updated: 2026-02-30</p>", "live", "", "2026-02-30"},
      {"<p>Last updated: February 30, 2026</p>", "live", "", "february 30, 2026"},
      {"<p>Last updated: March 5, 2026</p>", " Offline ", " 2026-02-01 ", "2026-02-01"},
      {"<p>Last updated: March 5, 2026</p>", "offline", "", "2026-03-05"},
      {"<h1>Terms</h1><p>Body</p>", "live", "", "content:" + sha256_prefix("Terms\n\nBody")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(legal::_legal_content_version(c.markup, c.source, c.fallback), c.version) << c.markup;
  // Equal text gives an equal version whatever the markup around it.
  EXPECT_EQ(legal::_legal_content_version("<div><h1>Terms</h1><p>Body</p></div>", "live"),
            legal::_legal_content_version("<h1>Terms</h1>\n<p>Body  </p>", "live"));
}

class LegalDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    core::testing::set_resource_base_override(resources_.path());
    std::filesystem::create_directories(folder());
  }
  void TearDown() override {
    legal::testing::set_live_fetch({});
    core::testing::set_resource_base_override(std::nullopt);
    core::set_current(nullptr);
  }
  std::filesystem::path folder() const { return resources_.path() / "velloq/ui/legal_fallback"; }
  void write(const std::string& name, const std::string& text) const {
    testsupport::write_file(folder() / name, text);
  }
  void serve(long status, std::string body) {
    legal::testing::set_live_fetch([this, status, body](const std::string& url) {
      fetched_.push_back(url);
      return std::optional<legal::LivePage>(legal::LivePage{status, body});
    });
  }
  void unreachable() {
    legal::testing::set_live_fetch(
        [](const std::string&) { return std::optional<legal::LivePage>(); });
  }
  testsupport::ConfigSandbox sandbox_;
  testsupport::TempDir resources_;
  core::App app_{std::make_unique<core::FakeScheduler>()};
  std::vector<std::string> fetched_;
};

TEST_F(LegalDocuments, LivePageWhenItAnswersElseTheOfflineCopy) {
  write("manifest.json", R"({"version": "2026-02-01", "files": {"terms": "terms_fallback.html"}})");
  write("terms_fallback.html", "<p>Offline terms</p>");
  write("privacy_fallback.html", "<p>Offline privacy</p>");
  app_.with_settings([](json& s) { s["legal_site_url"] = "http://127.0.0.1:9/site/"; });

  serve(200, "<meta name=\"legal-version\" content=\"4\"><p>Live terms</p>");
  EXPECT_EQ(legal::_load_legal_document(" Terms "),
            (json{{"source", "live"},
                  {"version", "4"},
                  {"html", "<meta name=\"legal-version\" content=\"4\"><p>Live terms</p>"}}));
  EXPECT_EQ(fetched_, std::vector<std::string>{"http://127.0.0.1:9/site/terms"});

  for (const auto& [status, body] :
       std::vector<std::pair<long, std::string>>{{404, "<p>gone</p>"}, {200, "  \n "}}) {
    serve(status, body);
    EXPECT_EQ(
        legal::_load_legal_document("terms"),
        (json{{"source", "offline"}, {"version", "2026-02-01"}, {"html", "<p>Offline terms</p>"}}));
  }
  unreachable();
  EXPECT_EQ(
      legal::_load_legal_document("privacy"),  // read by its default name
      (json{{"source", "offline"}, {"version", "2026-02-01"}, {"html", "<p>Offline privacy</p>"}}));
  EXPECT_EQ(legal::_load_legal_document("cookies"),
            (json{{"source", "offline"}, {"version", "unknown"}, {"html", ""}}));
}

TEST_F(LegalDocuments, ManifestRules) {
  unreachable();
  // No manifest: default names, version unknown.
  write("terms_fallback.html", "<p>Last updated: March 5, 2026</p>");
  EXPECT_EQ(legal::_legal_fallback_manifest(), json::object());
  EXPECT_EQ(legal::_load_legal_document("terms")["version"], "unknown");
  EXPECT_EQ(legal::_load_legal_document("privacy"),
            (json{{"source", "offline"}, {"version", "unknown"}, {"html", ""}}));
  // Only a version of blanks lets the content decide.
  write("manifest.json", R"({"version": "   ", "effective_date": "2025-01-01"})");
  EXPECT_EQ(legal::_load_legal_document("terms")["version"], "2026-03-05");
  EXPECT_EQ(legal::_load_legal_document("privacy")["version"], "unknown");

  write("manifest.json", "[1, 2]");
  EXPECT_EQ(legal::_legal_fallback_manifest(), json::object());
  write("manifest.json", R"({"effective_date": " 2025-12-01 "})");
  EXPECT_EQ(legal::_load_legal_document("terms")["version"], "2025-12-01");

  // A file name that leaves the folder is refused: no text, the manifest's version.
  testsupport::write_file(resources_.path() / "velloq/ui/outside.html", "<p>outside</p>");
  for (const char* name :
       {"../outside.html", "sub/../../outside.html", "/etc/hostname", ".", ".."}) {
    write("manifest.json", json{{"version", "v9"}, {"files", {{"terms", name}}}}.dump());
    EXPECT_EQ(legal::_load_legal_document("terms"),
              (json{{"source", "offline"}, {"version", "v9"}, {"html", ""}}))
        << name;
  }
}

TEST_F(LegalDocuments, FetchesTheLivePageFromTheSiteSetting) {
  testsupport::Standin site;
  site.script({{"path", "/privacy"},
               {"body", "<p>Last updated: March 5, 2026</p>"},
               {"content_type", "text/html"}});
  // Twice: the stand-in has a terms page of its own, and a connection kept open from the first
  // fetch may still carry the one after the refusal.
  site.script({{"path", "/terms"}, {"status", 503}, {"body", "busy"}, {"times", 2}});
  write("terms_fallback.html", "<p>Offline terms</p>");
  app_.with_settings([&](json& s) { s["legal_site_url"] = site.base_url() + "/"; });

  const json privacy = legal::_load_legal_document("privacy");
  EXPECT_EQ(privacy["source"], "live");
  EXPECT_EQ(privacy["version"], "2026-03-05");
  const json request = site.requests("/privacy").at(0);
  EXPECT_EQ(request["headers"]["Accept"], "text/html");
  EXPECT_EQ(legal::_load_legal_document("terms")["source"], "offline");

  site.refuse(true);
  EXPECT_EQ(legal::_load_legal_document("terms")["html"], "<p>Offline terms</p>");
}

TEST_F(LegalDocuments, TheStandInServesBothPagesAsTheWebSite) {
  testsupport::Standin site;
  app_.with_settings([&](json& s) { s["legal_site_url"] = site.base_url() + "/"; });
  EXPECT_EQ(legal::legal_page_url("privacy"), site.base_url() + "/privacy");
  const struct {
    const char* key;
    std::string text;
  } cases[] = {
      {"terms",
       "Terms of Service\n\nLast updated: March 5, 2026\n\n"
       "These stand-in terms govern the use of the Quorlan test service."},
      {"privacy",
       "Privacy Policy\n\nLast updated: March 5, 2026\n\n"
       "The stand-in service keeps everything in memory and forgets it at exit."},
  };
  for (const auto& c : cases) {
    const json doc = legal::_load_legal_document(c.key);
    EXPECT_EQ(doc["source"], "live") << c.key;
    EXPECT_EQ(doc["version"], "2026-03-05") << c.key;
    EXPECT_EQ(legal::_legal_html_to_text(doc["html"].get<std::string>()), c.text) << c.key;
  }
}

TEST(LegalShippedCopies, ReadWithTheirManifestVersion) {
  legal::testing::set_live_fetch(
      [](const std::string&) { return std::optional<legal::LivePage>(); });
  for (const char* key : {"terms", "privacy"}) {
    const json doc = legal::_load_legal_document(key);
    EXPECT_EQ(doc["source"], "offline");
    EXPECT_EQ(doc["version"], "2026-02-01");
    const std::string text = legal::_legal_html_to_text(doc["html"].get<std::string>());
    EXPECT_NE(text.find("Quorlan"), std::string::npos);
    EXPECT_EQ(text.find("Offline copy"), std::string::npos);
  }
  legal::testing::set_live_fetch({});
}

TEST_F(LegalDocuments, AcceptanceIsRecordedPerAccountAndSaved) {
  app_.replace_settings(velloq::config::load_settings());
  app_.with_settings([](json& s) {
    s["onboarding_account_key"] = "ann@x.io";
    s["onboarding_legal_accepted_sources_by_account"] = {{"ann@x.io", "junk"}};
  });
  legal::_record_onboarding_legal_acceptance(" Terms ", " LIVE ", " 4 ");
  legal::_record_onboarding_legal_acceptance("privacy", "offline", "2026-02-01");
  const json saved = json::parse(sandbox_.read_settings_text());
  EXPECT_EQ(saved["onboarding_legal_accepted_sources_by_account"]["ann@x.io"],
            (json{{"terms", "live"}, {"privacy", "offline"}}));
  EXPECT_EQ(saved["onboarding_legal_accepted_versions_by_account"]["ann@x.io"],
            (json{{"terms", "4"}, {"privacy", "2026-02-01"}}));
  EXPECT_EQ(saved["onboarding_legal_accepted_versions"],
            (json{{"terms", "4"}, {"privacy", "2026-02-01"}}));
}

}  // namespace
