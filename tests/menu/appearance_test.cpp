// The Appearance section on the virtual clock, built by the real shell with fake builders for
// the other sections: the slider's arithmetic and its input (both ends, past either end, an
// exact half, a canvas narrower than the track's padding, the start value), the toolbar's and
// the shortcut map's alpha, the icon preferences against the toolbar's own reading, the mock
// images (light-theme files, the faded copy, the cache), the mock buttons' toggles, hover and
// the inert menu button, the brand of the mini layout, the corner buttons with one preview for
// quick picks, the theme pills with the appearance-only rebuild, and the lazy build.

#include "menu/sections/appearance.h"

#include <QApplication>
#include <QEnterEvent>
#include <set>
#include <thread>

#include "menu/menu_fixture.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/theme_switch.h"
#include "velloq/ui/toasts.h"

namespace menu_test {
namespace {

namespace ap = menu::sections;

// ---- the slider's arithmetic ----

TEST(AppearanceSlider, PointerPositionsGiveWholeValuesAndValuesGiveThumbPositions) {
  struct Case {
    double x;
    int width;
    int value;
  };
  const Case cases[] = {
      {10, 150, 10},    // the left end of the track
      {140, 150, 100},  // the right end
      {-40, 150, 10},   // past the left end
      {400, 150, 100},  // past the right end
      {75, 150, 55},    // the middle
      {11, 200, 10},    // 10.5: an exact half goes to the even 10
      {13, 200, 12},    // 11.5 goes to 12
      {15, 200, 12},    // 12.5 goes to 12
      {12.5, 150, 12},  // 11.73
      {10, 15, 10},     // a canvas narrower than 21 px: the track counts 1 px long
      {10.5, 15, 55},  {11, 15, 100}, {9, 15, 10}, {10.4, 0, 46},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ap::_opc_x_to_val(c.x, c.width), c.value) << "x " << c.x << " on " << c.width;

  struct Thumb {
    int value;
    int width;
    int x;
  };
  const Thumb thumbs[] = {
      {10, 150, 10}, {100, 150, 140}, {55, 150, 75}, {95, 150, 132},  // 122.78 cut to 122
      {11, 150, 11},                                                  // 1.44 cut to 1
      {100, 15, 5},                                                   // -5: the track is inverted
  };
  for (const Thumb& t : thumbs)
    EXPECT_EQ(ap::_opc_val_to_x(t.value, t.width), t.x) << t.value << " on " << t.width;
}

TEST(AppearanceSlider, TheStartValueIsTheStoredWholeNumberWithZeroOrNothingAt95) {
  const std::pair<json, int> cases[] = {
      {json::object(), 95},
      {{{"toolbar_opacity", 0}}, 95},
      {{{"toolbar_opacity", nullptr}}, 95},
      {{{"toolbar_opacity", "often"}}, 95},
      {{{"toolbar_opacity", 40}}, 40},
      {{{"toolbar_opacity", "70"}}, 70},
      {{{"toolbar_opacity", 55.9}}, 55},
  };
  for (const auto& [settings, value] : cases)
    EXPECT_EQ(ap::opacity_start_value(settings), value) << settings.dump();
}

// ---- preferences ----

const std::vector<std::string> BUTTON_KEYS = {
    "drag", "fast", "smart", "manual", "play", "addons", "pin", "minimal", "tray", "menu", "close"};

TEST(AppearancePrefs, EffectiveMapsOverlayTheDefaultsAndAgreeWithTheToolbar) {
  struct Case {
    const char* what;
    json settings;
    bool minimal;
    json expected;  // keys that differ from the layout's defaults, and extra keys
  };
  const Case cases[] = {
      {"full defaults", json::object(), false, json::object()},
      {"mini defaults", json::object(), true, json::object()},
      {"an overlay keeps extra keys",
       {{"toolbar_icons_full", {{"play", false}, {"pin", 0}, {"legacy", 1}}}},
       false,
       {{"play", false}, {"pin", false}, {"legacy", true}}},
      {"mini overlay",
       {{"toolbar_icons_minimal", {{"drag", "yes"}, {"fast", ""}}}},
       true,
       {{"drag", true}, {"fast", false}}},
      {"a stored non-map", {{"toolbar_icons_full", "everything"}}, false, json::object()},
      {"a stored list", {{"toolbar_icons_minimal", json::array({"drag"})}}, true, json::object()},
      {"menu stored off", {{"toolbar_icons_full", {{"menu", false}}}}, false, json::object()},
  };
  for (const Case& c : cases) {
    json want = c.minimal ? ap::_DEFAULT_MINI() : ap::_DEFAULT_FULL();
    for (const auto& [k, v] : c.expected.items()) want[k] = v;
    const json got = ap::_get_icon_prefs(c.settings, c.minimal);
    EXPECT_EQ(got, want) << c.what;
    const auto shown = toolbar::shown_keys(c.settings, c.minimal);
    for (const std::string& key : BUTTON_KEYS)
      EXPECT_EQ(got.value(key, false), shown.at(key)) << c.what << ": " << key;
  }
  // The mini layout's defaults leave out exactly the four the toolbar leaves out.
  for (const std::string& key : BUTTON_KEYS)
    EXPECT_EQ(ap::_DEFAULT_MINI().value(key, true),
              !(key == "drag" || key == "addons" || key == "pin" || key == "tray"))
        << key;
}

TEST(AppearancePrefs, TheMiniBrandFollowsTheFullOneUntilItHasItsOwnKey) {
  struct Case {
    json settings;
    bool full, mini;
  };
  const Case cases[] = {
      {json::object(), true, true},
      {{{"toolbar_brand_icon", false}}, false, false},
      {{{"toolbar_brand_icon", false}, {"toolbar_brand_icon_minimal", true}}, false, true},
      {{{"toolbar_brand_icon_minimal", false}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ap::_brand_icon_on(c.settings, false), c.full) << c.settings.dump();
    EXPECT_EQ(ap::_brand_icon_on(c.settings, true), c.mini) << c.settings.dump();
    const auto shown = toolbar::shown_keys(c.settings, true);
    EXPECT_EQ(shown.at("brand"), c.mini) << "the toolbar reads it the same way";
  }
}

TEST(AppearanceImages, TheOffImageCutsEveryAlphaTowardZero) {
  QImage img(2, 2, QImage::Format_ARGB32);
  img.setPixel(0, 0, qRgba(255, 0, 0, 255));  // 56.1
  img.setPixel(1, 0, qRgba(0, 255, 0, 207));  // 45.54: rounding would give 46
  img.setPixel(0, 1, qRgba(0, 0, 255, 7));    // 1.54: rounding would give 2
  img.setPixel(1, 1, qRgba(9, 9, 9, 0));
  const QImage off = ap::faded_copy(img, ap::MOCK_OFF_ALPHA);
  ASSERT_EQ(off.size(), QSize(2, 2));
  EXPECT_EQ(qAlpha(off.pixel(0, 0)), 56);
  EXPECT_EQ(qAlpha(off.pixel(1, 0)), 45);
  EXPECT_EQ(qAlpha(off.pixel(0, 1)), 1);
  EXPECT_EQ(qAlpha(off.pixel(1, 1)), 0);
  EXPECT_EQ(qRed(off.pixel(0, 0)), 255) << "colours stay";
  EXPECT_EQ(qGreen(off.pixel(1, 0)), 255);
}

TEST(AppearanceCorners, TheStoredCornerSelectsItsButtonOrNone) {
  const std::pair<json, const char*> cases[] = {
      {json::object(), "auto"},
      {{{"notification_corner", "top_left"}}, "top_left"},
      {{{"notification_corner", "bottom_right"}}, "bottom_right"},
      {{{"notification_corner", "auto"}}, "auto"},
      {{{"notification_corner", "middle"}}, ""},
      {{{"notification_corner", "TOP_LEFT"}}, ""},
      {{{"notification_corner", 3}}, ""},
  };
  for (const auto& [settings, key] : cases)
    EXPECT_EQ(ap::selected_corner(settings), key) << settings.dump();
  EXPECT_EQ(ap::corner_button_text(ap::CORNER_OPTIONS().front()).toStdString(), "\u2196  Top Left");
}

// ---- the section in the menu ----

// A controls port that runs the real theme switch and notes it.
class SwitchingControls final : public toolbar::ControlsPort {
 public:
  void toggle_theme() override {
    ++switches;
    toolbar::toggle_theme();
  }
  int switches = 0;
};

class AppearanceTest : public MenuFixture {
 protected:
  AppearanceTest() {
    menu::unregister_section("appearance");
    ap::register_appearance_section();
    // Light variants in a colour of their own, and an exit variant that must stay unused.
    png("2_fast_mode_bw.png", 40, QColor(0, 128, 0));
    png("6_runai_bw.png", 40, QColor(0, 128, 0));
    png("11_exit_bw.png", 40, QColor(0, 128, 0));
    png("menu_appearance_toolbar_visibility_dark.png", 36, QColor(200, 200, 200));
    png("menu_appearance_toolbar_visibility_light.png", 36, QColor(50, 50, 50));
    toolbar::invalidate_menu_icons_cache();
    // Toasts on the fixture's one monitor, in the corner the settings name.
    velloq::ui::toasts::ToastHooks hooks;
    hooks.root_window = [] { return core::root_window(); };
    velloq::ui::toasts::set_toast_hooks(std::move(hooks));
    velloq::ui::toasts::set_toast_monitor_getter([] {
      return velloq::geometry::Rect{0, 0, 1920, 1080};
    });
    velloq::ui::toasts::set_toast_corner_getter(velloq::ui::toasts::_toast_corner_getter);
  }
  ~AppearanceTest() override {
    toolbar::SHORTCUTS_MAP_OVERLAY() = nullptr;
    delete map_window;
  }

  void png(const std::string& name, int size, QColor colour) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(colour);
    img.save(QString::fromStdString(icon_file(name).string()), "PNG");
  }

  void open(const std::string& section = "appearance") {
    menu::toggle_menu(nullptr, section);
    advance(300);
    ASSERT_TRUE(shown());
    flush(window());
  }
  template <class T = QWidget>
  T* find(const std::string& name) {
    return window() ? window()->findChild<T*>(QString::fromStdString(name)) : nullptr;
  }
  static void press(QWidget* w, QPointF at) {
    ASSERT_TRUE(w);
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void drag(QWidget* w, QPointF at) {
    ASSERT_TRUE(w);
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void click(QWidget* w) {
    ASSERT_TRUE(w);
    press(w, QPointF(w->width() / 2.0, w->height() / 2.0));
  }
  ap::OpacitySlider* slider() { return find<ap::OpacitySlider>("appearance_opacity_slider"); }
  std::string value_text() {
    auto* l = find<QLabel>("appearance_opacity_value");
    return l ? l->text().toStdString() : "";
  }
  QLabel* mock(const std::string& layout, const std::string& key) {
    return find<QLabel>("mock_" + layout + "_" + key);
  }
  static qint64 image_of(QLabel* l) { return l ? l->pixmap().cacheKey() : -1; }
  qint64 img(const std::string& layout, const std::string& key, bool faded) {
    const auto p = ap::_tb_icon_img(layout, key, faded, menu::current_theme_name());
    return p ? p->cacheKey() : -2;
  }
  menu::Pill* pill(const char* text) {
    for (auto* p : window()->findChildren<menu::Pill*>())
      if (p->text() == text && !p->isHidden()) return p;
    return nullptr;
  }
  std::vector<std::string> selected_corners() {
    std::vector<std::string> out;
    const QString accent = QString::fromStdString(velloq::theme::get_colors().at("accent"));
    for (const auto& o : ap::CORNER_OPTIONS())
      if (auto* b = find<QLabel>(std::string("corner_") + o.key);
          b && b->styleSheet().contains("background: " + accent))
        out.push_back(o.key);
    return out;
  }
  json stored() { return json::parse(sandbox.read_settings_text()); }
  // The data of the events of a type the stand-in recorded, once the event threads have had
  // their time; each event has a thread of its own, so they arrive in any order.
  std::multiset<std::string> events_of(const std::string& type) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::multiset<std::string> out;
    for (const auto& r : standin_->requests("/log-session"))
      if (r["json"].is_object() && r["json"].value("event_type", "") == type)
        out.insert(r["json"]["event_data"].dump());
    return out;
  }
  std::vector<std::string> toolbar_items() {
    std::vector<std::string> out;
    for (const auto& i : toolbar::layout_items())
      if (i.rfind("sep", 0) != 0) out.push_back(i);
    return out;
  }

  QWidget* map_window = nullptr;
};

TEST_F(AppearanceTest, ItIsBuiltOnItsFirstVisitAndRegistersNothing) {
  open("shortcuts");
  menu::MenuWindow* w = window();
  EXPECT_FALSE(w->_menu_sections->count("appearance")) << "the full build leaves it out";
  std::set<std::string> before;
  for (const auto& [k, v] : menu::ACTIVE_MENU_INDICES()) before.insert(k);

  ASSERT_TRUE(w->_navigate_to_section("appearance"));
  advance(300);
  ASSERT_TRUE(w->_menu_sections->count("appearance"));
  EXPECT_EQ(packed_section(), "appearance");
  EXPECT_TRUE(slider());
  std::set<std::string> after;
  for (const auto& [k, v] : menu::ACTIVE_MENU_INDICES()) after.insert(k);
  EXPECT_EQ(after, before);

  // A first build that opens on Appearance builds it before the window shows.
  menu::destroy_menu_window();
  deferred_deletes();
  menu::toggle_menu(nullptr, "appearance");
  ASSERT_TRUE(window());
  EXPECT_TRUE(window()->_menu_sections->count("appearance"));
  EXPECT_EQ(window()->_active_section, "appearance");
}

TEST_F(AppearanceTest, TheSliderSavesEveryMotionAndSetsTheShownToolbarAndTheMap) {
  set("toolbar_opacity", 0);
  open();
  ap::OpacitySlider* s = slider();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value(), 95) << "a stored 0 starts at 95";
  EXPECT_EQ(value_text(), "95%");
  ASSERT_TRUE(s->drawing().drawn);
  EXPECT_EQ(s->width(), ap::OPC_HOST_W);
  EXPECT_EQ(s->drawing().thumb, QPoint(ap::_opc_val_to_x(95, s->width()), 15));
  EXPECT_EQ(s->drawing().track, QRect(10, 12, s->width() - 20, 6));
  EXPECT_EQ(s->drawing().thumb_outline, QColor("#FFFFFF")) << "dark theme";

  // A press past the left end, then a drag past the right end.
  press(s, QPointF(-30, 15));
  EXPECT_EQ(s->value(), 10);
  EXPECT_EQ(value_text(), "10%");
  EXPECT_EQ(stored()["toolbar_opacity"], 10);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.10);
  EXPECT_EQ(s->drawing().fill.width(), 0);
  drag(s, QPointF(75, 15));
  EXPECT_EQ(stored()["toolbar_opacity"], 55) << "saved at the motion";
  drag(s, QPointF(500, 15));
  EXPECT_EQ(stored()["toolbar_opacity"], 100);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 1.0);
  EXPECT_EQ(s->drawing().thumb.x(), s->width() - 10);

  // A hidden toolbar keeps its alpha while an open shortcut map takes the new one.
  velloq::ui::fade::set_window_alpha(root, 0.0);
  map_window = new QWidget;
  toolbar::SHORTCUTS_MAP_OVERLAY() = map_window;
  velloq::ui::fade::set_window_alpha(map_window, 0.9);
  press(s, QPointF(40, 15));
  const int v = ap::_opc_x_to_val(40, s->width());
  EXPECT_EQ(stored()["toolbar_opacity"], v);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.0);
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(map_window), v / 100.0);
  // A motion without the button held changes nothing.
  QMouseEvent hover(QEvent::MouseMove, QPointF(120, 15), s->mapToGlobal(QPointF(120, 15)),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(s, &hover);
  EXPECT_EQ(s->value(), v);
}

TEST_F(AppearanceTest, ACanvasWithoutAWidthYetIsDrawnOnceItHasOne) {
  ap::OpacitySlider s(nullptr, 40, {QColor("#FFFFFF"), QColor("#BBBBBB"), QColor("#51A2FF"), {}},
                      {});
  s._opc_redraw();
  clock->advance(90);
  EXPECT_FALSE(s.drawing().drawn) << "not laid out yet: it keeps trying every 30 ms";
  s.setGeometry(0, 0, 120, 30);
  s.show();
  clock->advance(30);
  ASSERT_TRUE(s.drawing().drawn);
  EXPECT_EQ(s.drawing().thumb, QPoint(ap::_opc_val_to_x(40, 120), 15));
  EXPECT_EQ(s.drawing().fill.width(), ap::_opc_val_to_x(40, 120) - 10);
}

TEST_F(AppearanceTest, TheLightThemePicksBwFilesExceptForTheExitAndTheBrandHasNoFallback) {
  namespace fs = std::filesystem;
  const auto file = [](const std::string& key, const char* theme) {
    const auto p = ap::mock_image_file(key, theme);
    return p ? p->filename().string() : std::string("none");
  };
  std::filesystem::remove(icon_file("6_addons.png"));
  struct Case {
    const char* key;
    const char* dark;
    const char* light;
  };
  const Case cases[] = {
      {"fast", "2_fast_mode.png", "2_fast_mode_bw.png"},
      {"play", "6_runai.png", "6_runai_bw.png"},
      {"smart", "3_smart_mode.png", "3_smart_mode.png"},  // no variant: the plain file
      {"close", "11_exit.png", "11_exit.png"},            // a variant exists but is not used
      {"addons", "none", "none"},
      {"brand", "icon_transparent_white.png", "icon_transparent.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file(c.key, "dark"), c.dark) << c.key;
    EXPECT_EQ(file(c.key, "light"), c.light) << c.key;
  }
  fs::remove(resources.path() / "velloq" / "ui" / "icon_transparent.png");
  EXPECT_EQ(file("brand", "light"), "none") << "no fallback to the dark theme's brand";

  // Prepared once per mock, file, size and fade, 24 x 24.
  const auto on = ap::_tb_icon_img("full", "fast", false, "light");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->size(), QSize(24, 24));
  EXPECT_EQ(on->toImage().pixelColor(12, 12), QColor(0, 128, 0));
  EXPECT_EQ(ap::_tb_icon_img("full", "fast", false, "light")->cacheKey(), on->cacheKey());
  EXPECT_NE(ap::_tb_icon_img("minimal", "fast", false, "light")->cacheKey(), on->cacheKey());
  EXPECT_NE(ap::_tb_icon_img("full", "fast", true, "light")->cacheKey(), on->cacheKey());
  EXPECT_EQ(ap::_tb_icon_img("full", "fast", true, "light")->toImage().pixelColor(12, 12).alpha(),
            56);
  EXPECT_FALSE(ap::_tb_icon_img("full", "addons", false, "light"));
  int mock_entries = 0;
  for (const auto& [key, pix] : toolbar::PHOTOIMAGE_CACHE())
    if (key.kind.rfind("tb_mock", 0) == 0) ++mock_entries;
  EXPECT_EQ(mock_entries, 3);
}

TEST_F(AppearanceTest, ARunButtonClickStoresTheWholeMapAndTheToolbarLosesTheButton) {
  set("toolbar_icons_full", "not a map");
  toolbar::update_toolbar_layout();
  open();
  const auto before = toolbar_items();
  ASSERT_EQ(std::count(before.begin(), before.end(), "play"), 1);
  QLabel* play = mock("full", "play");
  ASSERT_TRUE(play);
  EXPECT_EQ(image_of(play), img("full", "play", false)) << "the defaults: on";
  EXPECT_EQ(play->cursor().shape(), Qt::PointingHandCursor);

  click(play);
  json expected = ap::_DEFAULT_FULL();
  expected["play"] = false;
  EXPECT_EQ(stored()["toolbar_icons_full"], expected);
  const auto items = toolbar_items();
  EXPECT_EQ(std::count(items.begin(), items.end(), "play"), 0) << "at once";
  EXPECT_EQ(image_of(play), img("full", "play", true));
  EXPECT_EQ(image_of(mock("full", "fast")), img("full", "fast", false));
  const std::multiset<std::string> sent = {
      json{{"layout", "full"}, {"button", "play"}, {"enabled", false}}.dump()};
  EXPECT_EQ(events_of("appearance_toolbar_button_toggle"), sent);

  // Hover shows the on image; leaving shows the stored state again.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), play->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(play, &enter);
  EXPECT_EQ(image_of(play), img("full", "play", false));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(play, &leave);
  EXPECT_EQ(image_of(play), img("full", "play", true));

  click(play);
  EXPECT_EQ(stored()["toolbar_icons_full"]["play"], true);
  const auto back = toolbar_items();
  EXPECT_EQ(std::count(back.begin(), back.end(), "play"), 1);
}

TEST_F(AppearanceTest, TheMenuButtonOfAMockDoesNothing) {
  set("toolbar_icons_minimal", {{"menu", false}});
  open();
  for (const char* layout : {"full", "minimal"}) {
    QLabel* menu_label = mock(layout, "menu");
    ASSERT_TRUE(menu_label) << layout;
    EXPECT_EQ(image_of(menu_label), img(layout, "menu", false)) << "drawn on: " << layout;
    EXPECT_EQ(menu_label->cursor().shape(), Qt::ArrowCursor);
    const std::string before = sandbox.read_settings_text();
    click(menu_label);
    EXPECT_EQ(sandbox.read_settings_text(), before) << layout;
    EXPECT_EQ(image_of(menu_label), img(layout, "menu", false));
  }
  EXPECT_TRUE(events_of("appearance_toolbar_button_toggle").empty());
}

TEST_F(AppearanceTest, TheMiniBrandStartsFromTheFullOneAndThenKeepsItsOwnKey) {
  set("toolbar_brand_icon", false);
  open();
  EXPECT_EQ(image_of(mock("minimal", "brand")), img("minimal", "brand", true));
  click(mock("minimal", "brand"));
  json s = stored();
  EXPECT_EQ(s["toolbar_brand_icon_minimal"], true);
  EXPECT_EQ(s["toolbar_brand_icon"], false);
  EXPECT_EQ(image_of(mock("minimal", "brand")), img("minimal", "brand", false));
  EXPECT_EQ(image_of(mock("full", "brand")), img("full", "brand", true));

  click(mock("full", "brand"));
  s = stored();
  EXPECT_EQ(s["toolbar_brand_icon"], true);
  EXPECT_EQ(s["toolbar_brand_icon_minimal"], true) << "the mini layout has its own key now";
  click(mock("full", "brand"));
  EXPECT_EQ(stored()["toolbar_brand_icon_minimal"], true);
  EXPECT_EQ(image_of(mock("minimal", "brand")), img("minimal", "brand", false));
  EXPECT_EQ(events_of("appearance_brand_icon_toggle"),
            (std::multiset<std::string>{json{{"layout", "minimal"}, {"enabled", true}}.dump(),
                                        json{{"layout", "full"}, {"enabled", true}}.dump(),
                                        json{{"layout", "full"}, {"enabled", false}}.dump()}));
}

TEST_F(AppearanceTest, QuickCornerPicksGiveOnePreviewAtTheLastCorner) {
  set("notification_corner", "middle");
  open();
  EXPECT_TRUE(selected_corners().empty()) << "a stored value that is no option selects none";

  click(find<QLabel>("corner_top_left"));
  EXPECT_EQ(stored()["notification_corner"], "top_left");
  EXPECT_EQ(selected_corners(), std::vector<std::string>{"top_left"});
  advance(150);
  EXPECT_TRUE(velloq::ui::toasts::ACTIVE_TOASTS().empty()) << "the preview waits 200 ms";
  click(find<QLabel>("corner_bottom_right"));
  EXPECT_EQ(selected_corners(), std::vector<std::string>{"bottom_right"});
  advance(199);
  EXPECT_TRUE(velloq::ui::toasts::ACTIVE_TOASTS().empty());
  advance(1);
  const auto toasts = velloq::ui::toasts::ACTIVE_TOASTS();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]->windowTitle().toStdString(), ap::PREVIEW_TEXT);
  const QRect g = toasts[0]->geometry();
  EXPECT_EQ(g.right() + 1, 1920 - 20);
  EXPECT_EQ(g.bottom() + 1, 1080 - 20);
  advance(400);
  EXPECT_EQ(velloq::ui::toasts::ACTIVE_TOASTS().size(), 1u) << "no second preview";

  EXPECT_EQ(events_of("appearance_notification_position"),
            (std::multiset<std::string>{json{{"corner", "top_left"}}.dump(),
                                        json{{"corner", "bottom_right"}}.dump()}));
}

TEST_F(AppearanceTest, TheCurrentThemesPillCallsNothingAndTheOtherSwitches) {
  open();
  ASSERT_TRUE(pill("Dark") && pill("Light"));
  EXPECT_TRUE(pill("Dark")->active());
  EXPECT_FALSE(pill("Light")->active());
  const auto switches = [this] { return ports.log->starting("toggle_theme").size(); };
  click(pill("Dark"));
  EXPECT_EQ(switches(), 0u);
  click(pill("Light"));
  EXPECT_EQ(switches(), 1u);
}

TEST_F(AppearanceTest, LightRebuildsOnlyAppearanceAndTheNextOtherVisitRebuildsWhole) {
  auto controls = std::make_shared<SwitchingControls>();
  toolbar::set_controls_port(controls);
  open("shortcuts");
  menu::MenuWindow* w = window();
  ASSERT_TRUE(w->_navigate_to_section("appearance"));
  advance(300);
  const int shortcuts_builds = builds["shortcuts"];

  click(pill("Light"));
  EXPECT_EQ(controls->switches, 1);
  deferred_deletes();
  advance(300);
  EXPECT_EQ(window(), w);
  EXPECT_EQ(velloq::theme::CURRENT_THEME(), "light");
  EXPECT_EQ(stored()["theme"], "light");
  EXPECT_EQ(w->_active_section, "appearance");
  EXPECT_TRUE(w->_menu_needs_full_rebuild);
  ASSERT_EQ(w->_menu_sections->size(), 1u);
  EXPECT_TRUE(w->_menu_sections->count("appearance"));
  EXPECT_EQ(builds["shortcuts"], shortcuts_builds) << "no other section was built";
  EXPECT_TRUE(shown());
  ASSERT_TRUE(pill("Light"));
  EXPECT_TRUE(pill("Light")->active()) << "the rebuilt section shows the new theme";
  EXPECT_EQ(slider()->drawing().thumb_outline, std::nullopt);
  EXPECT_EQ(image_of(mock("full", "fast")), img("full", "fast", false)) << "the _bw artwork";

  // Shortcuts is missing from the new shell: the menu is built whole.
  w->_navigate_to_section("shortcuts");
  advance(300);
  EXPECT_EQ(builds["shortcuts"], shortcuts_builds + 1);
  EXPECT_EQ(window()->_active_section, "shortcuts");
  EXPECT_FALSE(window()->_menu_needs_full_rebuild);
  EXPECT_FALSE(window()->_menu_sections->count("appearance"));
}

}  // namespace
}  // namespace menu_test
