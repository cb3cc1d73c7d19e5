// The Features catalogue: the selection and placement of the cards (none, all and three on,
// the filters, hidden and missing metadata) as a table and in the built section; the render's
// two phases and its debounce on the virtual clock; a render while another section is shown;
// the titles, slugs, scaled fonts and the image picker's limits; the switch's reports to the
// stand-in service (the training consent and the activity record, a failing consent post);
// feature icons from the other theme; scrolling a card into view; the request block's mail link.

#include <QScrollBar>
#include <filesystem>
#include <fstream>

#include "menu/features_fixture.h"
#include "velloq/imaging.h"

namespace features_test {
namespace {

using sections::PlacedItem;
using Kind = PlacedItem::Kind;

// ---- selection and placement ----

json catalogue_meta() {
  json meta = json::object();
  for (const auto& row : FAKE_META())
    meta[row[0]] = json{{"title", row[1]}, {"category", row[2]}, {"icon_key", row[3]}};
  meta["cloud_llm"]["hidden"] = true;
  return meta;
}

// A placement written compactly: "A" the ACTIVE label, "I" INACTIVE, "-" the gap, "R" the
// request block, a key for a card; each with its row and column.
std::vector<std::string> compact(const std::vector<PlacedItem>& items) {
  std::vector<std::string> out;
  for (const PlacedItem& i : items) {
    std::string t = i.kind == Kind::gap       ? "-"
                    : i.kind == Kind::label   ? (i.active ? "A" : "I")
                    : i.kind == Kind::request ? "R"
                                              : i.key;
    out.push_back(t + "@" + std::to_string(i.row) + "," + std::to_string(i.column));
  }
  return out;
}

TEST(FeaturesPlacement, GroupsLabelsGapAndRequestRowFollowTheSwitchesAndTheFilter) {
  struct Case {
    const char* name;
    std::set<std::string> on;
    const char* filter;
    std::function<void(json&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"none on: INACTIVE is the only label, no gap",
       {},
       "all",
       {},
       {"I@0,0", "custom_api_key@1,0", "inline_trigger@1,1", "local_llm@2,0",
        "personal_style_index@2,1", "privacy_shield@3,0", "smart_word_guard@3,1",
        "budget_guardrail@4,0", "custom_brand_icon@4,1", "language_translation@5,0", "R@6,0"}},
      {"all on: ACTIVE is the only label",
       {"custom_api_key", "inline_trigger", "local_llm", "personal_style_index", "privacy_shield",
        "smart_word_guard", "budget_guardrail", "custom_brand_icon", "language_translation"},
       "all",
       {},
       {"A@0,0", "custom_api_key@1,0", "inline_trigger@1,1", "local_llm@2,0",
        "personal_style_index@2,1", "privacy_shield@3,0", "smart_word_guard@3,1",
        "budget_guardrail@4,0", "custom_brand_icon@4,1", "language_translation@5,0", "R@6,0"}},
      {"three on: the third alone in column 0, gap and INACTIVE on new rows",
       {"local_llm", "custom_brand_icon", "inline_trigger"},
       "all",
       {},
       {"A@0,0", "inline_trigger@1,0", "local_llm@1,1", "custom_brand_icon@2,0", "-@3,0", "I@4,0",
        "custom_api_key@5,0", "personal_style_index@5,1", "privacy_shield@6,0",
        "smart_word_guard@6,1", "budget_guardrail@7,0", "language_translation@7,1", "R@8,0"}},
      {"Appearance: only Custom Branding",
       {},
       "appearance",
       {},
       {"I@0,0", "custom_brand_icon@1,0", "R@2,0"}},
      {"AI Tuning: the five, in catalogue order within their groups",
       {"privacy_shield"},
       "ai_tuning",
       {},
       {"A@0,0", "privacy_shield@1,0", "-@2,0", "I@3,0", "custom_api_key@4,0", "local_llm@4,1",
        "personal_style_index@5,0", "budget_guardrail@5,1", "R@6,0"}},
      {"a category in another case still matches",
       {},
       "enhancement",
       [](json& m) { m["inline_trigger"]["category"] = "Enhancement"; },
       {"I@0,0", "inline_trigger@1,0", "smart_word_guard@1,1", "language_translation@2,0",
        "R@3,0"}},
      {"hidden and missing metadata get no card",
       {},
       "appearance",
       [](json& m) { m["custom_brand_icon"]["hidden"] = true; },
       {"R@0,0"}},
      {"a catalogue add-on without metadata is skipped",
       {},
       "ai_tuning",
       [](json& m) {
         m.erase("local_llm");
         m.erase("budget_guardrail");
       },
       {"I@0,0", "custom_api_key@1,0", "personal_style_index@1,1", "privacy_shield@2,0", "R@3,0"}},
  };
  for (const Case& c : cases) {
    json meta = catalogue_meta();
    if (c.change) c.change(meta);
    const auto groups = sections::select_cards(
        meta, c.filter, [&](const std::string& key) { return c.on.count(key) > 0; });
    EXPECT_EQ(compact(sections::place_cards(groups)), c.expected) << c.name;
  }
}

TEST(FeaturesPlacement, ACardWithItsSettingsOpenTakesARowOfItsOwn) {
  const std::set<std::string> on = {"local_llm", "custom_brand_icon", "inline_trigger"};
  const auto groups = sections::select_cards(
      catalogue_meta(), "all", [&](const std::string& key) { return on.count(key) > 0; });
  const auto placed = sections::place_cards(groups, "local_llm");
  const std::vector<std::string> expected = {"A@0,0",
                                             "inline_trigger@1,0",
                                             "local_llm@2,0",
                                             "custom_brand_icon@3,0",
                                             "-@4,0",
                                             "I@5,0",
                                             "custom_api_key@6,0",
                                             "personal_style_index@6,1",
                                             "privacy_shield@7,0",
                                             "smart_word_guard@7,1",
                                             "budget_guardrail@8,0",
                                             "language_translation@8,1",
                                             "R@9,0"};
  EXPECT_EQ(compact(placed), expected);
  for (const auto& item : placed)
    EXPECT_EQ(item.column_span, item.key == "local_llm" || item.key.empty() ? 2 : 1) << item.key;
}

// ---- texts, slugs, fonts, the picker ----

TEST(FeaturesTexts, ToastTitlesSlugsAndScaledFonts) {
  EXPECT_EQ(sections::addon_switch_toast("smart_word_guard", true, ""),
            "Addon enabled: Smart Word Guard");
  EXPECT_EQ(sections::addon_switch_toast("local_llm", false, ""), "Addon disabled: Local Llm");
  EXPECT_EQ(sections::addon_switch_toast("local_llm", true, "  Local LLM "),
            "Addon enabled: Local LLM");
  EXPECT_EQ(sections::addon_switch_toast("", true, ""), "Addon enabled: Addon");
  EXPECT_EQ(sections::addon_title_from_key("_custom__brand_icon_"), "Custom Brand Icon");

  const std::vector<std::tuple<std::string, json, std::string>> slugs = {
      {"language_translation", json::object(), "output_language"},
      {"custom_brand_icon", json::object(), "custom_branding"},
      {"x", json{{"feature_key", " Personal_Memory "}}, "personal_style_index"},
      {"local_llm", json{{"feature_key", "local_llm"}}, "local_llm"},
      {"budget_guardrail", json{{"feature_key", ""}}, "budget_guardrail"},
  };
  for (const auto& [key, meta, slug] : slugs)
    EXPECT_EQ(sections::_addon_feature_icon_slug(key, meta), slug) << key;

  struct FontCase {
    int size;
    bool pixels;
    double scale;
    int expected;
  };
  for (const FontCase& c : std::vector<FontCase>{{12, false, 0.8, 10},
                                                 {12, false, 0.64, 8},
                                                 {9, false, 0.64, 8},
                                                 {15, false, 0.7, 10},  // 10.5: the even 10
                                                 {19, false, 0.5, 10},  // 9.5: the even 10
                                                 {20, true, 0.8, 16},
                                                 {6, true, 0.8, 8}}) {
    QFont base("DejaVu Sans");
    if (c.pixels)
      base.setPixelSize(c.size);
    else
      base.setPointSize(c.size);
    const QFont f = sections::_scaled_font(base, c.scale);
    EXPECT_EQ(c.pixels ? f.pixelSize() : f.pointSize(), c.expected) << c.size << " x " << c.scale;
    EXPECT_EQ(f.pixelSize() > 0, c.pixels) << "a pixel size stays a pixel size";
  }
}

class FeaturesPicker : public ::testing::Test {
 protected:
  std::string file(const std::string& name, std::uintmax_t bytes) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p.string();
  }
  testsupport::TempDir dir;
};

TEST_F(FeaturesPicker, LimitsOfABrandingImage) {
  struct Case {
    std::string path;
    bool passes;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {file("logo.png", 1'500'000), true, ""},
      {file("LOGO.JPEG", 10), true, ""},
      {file("big.webp", 1'500'001), false, "File too large for branding (max 1.5 MB)."},
      {file("anim.gif", 10), false, "Unsupported file type. Use PNG, JPG/JPEG, or WEBP."},
      {file("noext", 10), false, "Unsupported file type. Use PNG, JPG/JPEG, or WEBP."},
      // A size that cannot be read is not held against the file.
      {(dir.path() / "gone.png").string(), true, ""},
  };
  for (const Case& c : cases) {
    const auto check = sections::check_branding_image(QString::fromStdString(c.path));
    EXPECT_EQ(check.path.toStdString(), c.passes ? c.path : "") << c.path;
    EXPECT_EQ(check.warning, c.warning) << c.path;
  }
}

TEST(FeaturesMailLink, OnlyAPlainMailtoAddressGoesToTheMailProgram) {
  for (const auto& [link, ok] : std::vector<std::pair<std::string, bool>>{
           {"mailto:support@quorlan.app?subject=Feature%20request", true},
           {"MAILTO:a@b.c", true},
           {"mailto:", false},
           {"https://quorlan.app", false},
           {"mailto:a@b.c --help", false},
           {"mailto:a@b.c\n", false},
           {"mailto:a@b.c';rm", false}})
    EXPECT_EQ(platform::is_mail_link(link), ok) << link;
}

// ---- the section ----

class FeaturesSectionTest : public FeaturesFixture {};

TEST_F(FeaturesSectionTest, TheBuiltSectionLaysOutItsCardsAndTheRequestBlock) {
  set_flag("local_llm", true);
  set_flag("custom_brand_icon", true);
  set_flag("inline_trigger", true);
  open_features();
  EXPECT_EQ(layout(),
            (std::vector<std::string>{
                "ACTIVE", "inline_trigger|0", "local_llm|1", "custom_brand_icon|0", "gap",
                "INACTIVE", "custom_api_key|0", "personal_style_index|1", "privacy_shield|0",
                "smart_word_guard|1", "budget_guardrail|0", "language_translation|1", "request"}));
  EXPECT_FALSE(loading_shown());
  // The card titles are the catalogue's, the fixed height 90 px.
  auto* title = card("custom_api_key")->findChild<QLabel*>("features_card_title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text().toStdString(), "Custom API (BYOK)");
  EXPECT_EQ(card("custom_api_key")->height(), sections::CARD_HEIGHT);
  auto* request = window()->findChild<QLabel*>("features_request_title");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text().toStdString(), "Can\u2019t find the addon you want?");

  // The filter pills re-render the list: Appearance shows only Custom Branding; with its
  // metadata hidden no card is left and the request block says so.
  press(window()->findChild<QWidget*>("features_filter_appearance"));
  settle();
  EXPECT_EQ(layout(), (std::vector<std::string>{"ACTIVE", "custom_brand_icon|0", "request"}));
  EXPECT_EQ(section()->filter, "appearance");
}

TEST_F(FeaturesSectionTest, TheFilterRowFillsTheStickyHeaderOfAMenuBuiltAheadOfTime) {
  core::menu_port().show("overview", false, true);
  settle();
  ASSERT_TRUE(window());
  core::menu_port().toggle("addons");
  settle();
  window()->_navigate_to_section("addons");
  settle();
  QFrame* sticky = window()->_addons_sticky_header;
  ASSERT_TRUE(sticky && sticky->isVisible());
  QFrame* row = section()->filter_row;
  ASSERT_GT(sticky->height(), 1);
  EXPECT_EQ(row->geometry(), sticky->rect()) << "the pills stand in the header";
  EXPECT_EQ(sticky->width(), window()->_menu_section_canvas->viewport()->width());
  EXPECT_EQ(section()->spacer->height(), sticky->height() + 6) << "the cards start below the row";
}

TEST_F(FeaturesSectionTest, WithoutItsMetadataTheSectionShowsTheBuiltInTwoWithoutSettings) {
  broken_meta = true;
  set_flag("budget_guardrail", true);
  open_features();
  EXPECT_FALSE(section()->has_registry);
  EXPECT_EQ(layout(), (std::vector<std::string>{"ACTIVE", "budget_guardrail|0", "gap", "INACTIVE",
                                                "custom_brand_icon|0", "request"}));
  EXPECT_TRUE(
      card("budget_guardrail")->findChildren<QWidget*>("features_settings_button").isEmpty());
  click_switch("budget_guardrail");
  settle();
  EXPECT_FALSE(flag("budget_guardrail"));
  EXPECT_TRUE(log->events.empty()) << "no add-on hook without the registry";
}

TEST_F(FeaturesSectionTest, RendersFoldIntoOneWithTheLoadingFrameUpMeanwhile) {
  open_features();
  QPointer<QFrame> first = card("custom_api_key");
  ASSERT_TRUE(first);
  ASSERT_TRUE(loading_label());
  EXPECT_EQ(loading_label()->text().toStdString(), "Loading features\u2026");

  // Two calls in one pass of the loop, 1 s after that render: the first shows the loading
  // frame and schedules its second phase, the second folds both into one render 220 ms later.
  advance(1000);
  section()->_render_addons_list();
  section()->_render_addons_list();
  EXPECT_TRUE(loading_shown());
  advance(219);
  EXPECT_EQ(card("custom_api_key"), first.data()) << "the earlier cards stand until then";
  EXPECT_TRUE(loading_shown());
  advance(1);
  QPointer<QFrame> second = card("custom_api_key");
  EXPECT_NE(second.data(), first.data());
  EXPECT_TRUE(loading_shown()) << "the cards host comes back with the finalisation";
  advance(sections::FINALIZE_AFTER_MS);
  EXPECT_FALSE(loading_shown());

  // A call 100 ms after a render began waits until 220 ms after that call.
  advance(100);
  section()->_render_addons_list();
  advance(219);
  EXPECT_EQ(card("custom_api_key"), second.data());
  advance(1);
  EXPECT_NE(card("custom_api_key"), second.data());
}

TEST_F(FeaturesSectionTest, ARenderWhileAnotherSectionIsShownBuildsNothingUntilFeaturesIsEntered) {
  open_features();
  QPointer<QFrame> before = card("custom_api_key");
  window()->_navigate_to_section("usage");
  settle();
  set_flag("custom_api_key", true);
  section()->_render_addons_list();
  settle();
  EXPECT_EQ(card("custom_api_key"), before.data());

  window()->_navigate_to_section("addons");
  EXPECT_TRUE(loading_shown());
  settle();
  EXPECT_FALSE(loading_shown());
  EXPECT_EQ(layout().front(), "ACTIVE");
  EXPECT_EQ(layout()[1], "custom_api_key|0");
}

// ---- the switch's reports to the service ----

TEST_F(FeaturesSectionTest, SwitchingZazudavIdivavOnWithdrawsTheTrainingConsentOnce) {
  the_app->set_setting("allow_training", true);
  json account = standin_->state()["accounts"][0];
  account["allow_training"] = 1;
  standin_->patch_state({{"accounts", json::array({account})}});
  open_features();
  click_switch("privacy_shield");
  settle();
  EXPECT_TRUE(flag("privacy_shield"));
  EXPECT_EQ(the_app->setting("allow_training"), json(false));
  EXPECT_EQ(toasts(), std::vector<std::string>{"Addon enabled: Zazudav Idivav"});
  const json consent = posts(sections::TRAINING_CONSENT_PATH);
  ASSERT_EQ(consent.size(), 1u);
  EXPECT_EQ(consent[0]["json"],
            (json{{"token", menu_test::DEMO_TOKEN}, {"allow_training", false}}));
  EXPECT_EQ(standin_->state()["accounts"][0]["allow_training"], 0);
  const json activity = posts(sections::TRACK_ACTIVITY_PATH);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0]["json"], (json{{"token", menu_test::DEMO_TOKEN},
                                       {"activity_type", "addon_enabled:privacy_shield"},
                                       {"activity_data", nullptr}}));
  EXPECT_EQ(layout().front(), "ACTIVE");
  EXPECT_EQ(layout()[1], "privacy_shield|0");

  // Off again: nothing is posted.
  advance(300);
  click_switch("privacy_shield");
  settle();
  EXPECT_FALSE(flag("privacy_shield"));
  EXPECT_EQ(posts(sections::TRAINING_CONSENT_PATH).size(), 1u);
  EXPECT_EQ(posts(sections::TRACK_ACTIVITY_PATH).size(), 1u);
}

TEST_F(FeaturesSectionTest, WhatASwitchPostsByConsentTokenAndDirection) {
  struct Case {
    const char* name;
    std::string key;
    bool wanted;
    bool training;
    bool token;
    std::size_t consent_posts;
    std::size_t activity_posts;
  };
  const std::vector<Case> cases = {
      {"shield on, consent off", "privacy_shield", true, false, true, 0, 1},
      {"shield off, consent on", "privacy_shield", false, true, true, 0, 0},
      {"another add-on on, consent on", "local_llm", true, true, true, 0, 1},
      {"shield on without a token", "privacy_shield", true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    standin_->reset();
    the_app->set_setting("allow_training", c.training);
    the_app->set_setting("user_token", c.token ? menu_test::DEMO_TOKEN : "");
    accounts::session::set_USER_TOKEN(c.token ? menu_test::DEMO_TOKEN : "");
    sections::_set_addon_enabled(c.key, c.wanted, "");
    EXPECT_EQ(posts(sections::TRAINING_CONSENT_PATH).size(), c.consent_posts) << c.name;
    EXPECT_EQ(posts(sections::TRACK_ACTIVITY_PATH).size(), c.activity_posts) << c.name;
    EXPECT_EQ(flag(c.key), c.wanted) << c.name;
    // The consent reads off after a shield switch-on, with or without a token.
    if (c.key == "privacy_shield" && c.wanted) {
      EXPECT_EQ(the_app->setting("allow_training"), json(false)) << c.name;
    }
  }
}

TEST_F(FeaturesSectionTest, AWithdrawalTheServiceDidNotTakeIsSaidSo) {
  for (const auto& [name, script] : std::vector<std::pair<std::string, json>>{
           {"status 500", {{"path", "/user/training-consent"}, {"status", 500}, {"json", {}}}},
           {"connection dropped", {{"path", "/user/training-consent"}, {"action", "drop"}}}}) {
    velloq::ui::toasts::dismiss_all_toasts();
    advance(1000);
    standin_->script(script);
    the_app->set_setting("allow_training", true);
    sections::_set_addon_enabled("privacy_shield", true, "Zazudav Idivav");
    ASSERT_TRUE(wait_until([&] { return toasts().size() == 2; })) << name;
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Addon enabled: Zazudav Idivav",
                                                  "Could not save training preference right now."}))
        << name;
    EXPECT_EQ(the_app->setting("allow_training"), json(false)) << name;
  }
}

// ---- icons, scrolling and the request link ----

TEST_F(FeaturesSectionTest, AFeatureIconMissingInTheThemeComesFromTheOtherThemeElseTheTableIcon) {
  QImage img(40, 40, QImage::Format_ARGB32);
  img.fill(QColor(10, 200, 10));
  img.save(QString::fromStdString(icon_file("features_local_llm_light.png").string()), "PNG");
  open_features();
  auto s = section();
  const QPixmap other = s->_load_addon_feature_icon("local_llm", json::object(), 24, 24);
  ASSERT_FALSE(other.isNull());
  EXPECT_EQ(other.size(), QSize(24, 24));
  EXPECT_EQ(other.toImage().pixelColor(12, 12), QColor(10, 200, 10));
  EXPECT_TRUE(window()->_addon_feature_icon_cache.count({"local_llm", "dark", 24, 24}));
  EXPECT_TRUE(s->_load_addon_feature_icon("custom_api_key", json::object(), 24, 24).isNull());
  EXPECT_FALSE(window()->_addon_feature_icon_cache.count({"custom_api_key", "dark", 24, 24}))
      << "nothing is cached for a missing file";
  // On the cards: the found icon at 24 px, else the icon table's image of the add-on's key.
  auto* icon = card("local_llm")->findChild<QLabel*>("features_card_icon");
  EXPECT_EQ(icon->pixmap().size(), QSize(24, 24));
  auto* fallback = card("custom_api_key")->findChild<QLabel*>("features_card_icon");
  const QPixmap table = menu::_icon(*toolbar::_get_menu_icons(), "enhance");
  ASSERT_FALSE(table.isNull());
  EXPECT_EQ(fallback->pixmap().cacheKey(), table.cacheKey());
}

TEST_F(FeaturesSectionTest, ScrollingACardIntoViewBelowTheStickyRow) {
  open_features();
  QScrollBar* bar = window()->_menu_section_canvas->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // A fully visible card stays where it is.
  bar->setValue(0);
  sections::_scroll_widget_into_view(window(), card("custom_api_key"), 12, false);
  EXPECT_EQ(bar->value(), 0);
  // Aligned to the top: the card's top less the sticky row and the pad.
  QWidget* surface = window()->_menu_section_surface;
  const int overlay = window()->_addons_sticky_header->height();
  ASSERT_GT(overlay, 1);
  // A card the view can bring to its top.
  QFrame* target = nullptr;
  int want = 0;
  for (const std::string& key : CATALOGUE_ORDER()) {
    want = card(key)->mapTo(surface, QPoint(0, 0)).y() - overlay - 12;
    if (want > 12 && want < bar->maximum()) {
      target = card(key);
      break;
    }
  }
  ASSERT_TRUE(target);
  sections::_scroll_widget_into_view(window(), target, 12, true);
  EXPECT_EQ(bar->value(), want);
  // Already within half the pad of the target: no move.
  bar->setValue(bar->value() - 5);
  const int now = bar->value();
  sections::_scroll_widget_into_view(window(), target, 12, true);
  EXPECT_EQ(bar->value(), now);
  // Below the band without aligning: its bottom plus the pad at the bottom edge.
  bar->setValue(0);
  QWidget* low = window()->findChild<QWidget*>("features_request");
  const int bottom = low->mapTo(surface, QPoint(0, 0)).y() + low->height();
  const int view = window()->_menu_section_canvas->viewport()->height();
  ASSERT_GT(bottom + 12, view) << "the request block starts out of view";
  sections::_scroll_widget_into_view(window(), low, 12, false);
  EXPECT_EQ(bar->value(), std::min(bottom + 12 - view, bar->maximum()));
  // Above the band without aligning: its top below the sticky row and the pad.
  bar->setValue(bar->maximum());
  QFrame* high = card("custom_api_key");
  sections::_scroll_widget_into_view(window(), high, 12, false);
  EXPECT_EQ(bar->value(), std::max(0, high->mapTo(surface, QPoint(0, 0)).y() - overlay - 12));
}

TEST_F(FeaturesSectionTest, TheRequestLinkOpensAMailToTheSupportAddress) {
  open_features();
  press(window()->findChild<QWidget*>("features_request_link"));
  EXPECT_EQ(
      system->actions,
      std::vector<std::string>{"open_mailto mailto:support@quorlan.app?subject=Feature%20request"});
}

TEST_F(FeaturesSectionTest, ThePickerWarnsAndGivesNothingForAFileItRefuses) {
  testsupport::TempDir dir;
  const auto gif = dir.path() / "a.gif";
  std::ofstream(gif) << "GIF89a";
  sections::testing::set_file_dialog([&] { return QString::fromStdString(gif.string()); });
  EXPECT_TRUE(sections::_browse_image_file().isEmpty());
  EXPECT_EQ(toasts(),
            std::vector<std::string>{"Unsupported file type. Use PNG, JPG/JPEG, or WEBP."});
  sections::testing::set_file_dialog([] { return QString(); });
  EXPECT_TRUE(sections::_browse_image_file().isEmpty());
  EXPECT_EQ(toasts().size(), 1u) << "a cancelled dialog says nothing";
}

}  // namespace
}  // namespace features_test
