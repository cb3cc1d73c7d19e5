#pragma once
// The Features section of the menu (section key `addons`): the add-on catalogue as cards in two
// columns, grouped under ACTIVE and INACTIVE, under a row of category filter pills that stays
// at the top of the section canvas while the cards scroll, and a closing block that asks which
// feature to add next.
//
// The section is built with every full build of the menu; its cards are not. The list renderer
// builds them, only while the section is the one shown, in two phases: the first puts
// "Loading features…" in place of the cards and returns, so that text is drawn before the slow
// part; the second replaces every card (the cards host keeps its height meanwhile, so the
// section neither collapses nor jumps). Renders asked for within 0.2 s of the last one fold into
// one, 220 ms later.
//
// The section's shared operations (switching an add-on and its reports to the service, the
// add-ons' options, the scaled fonts, the feature icons, the image picker, scrolling a widget
// into view below the sticky filter row) serve the cards' controls (menu/sections/
// addon_controls.h), the `ui` records of the add-on hooks (menu/sections/addon_ui.h) and, for
// the activity record and the scrolling, every other section through the build context.
//
// The add-ons themselves are reached only through the add-on registry. When its metadata cannot
// be loaded the section works without it: a built-in table gives two cards, without settings
// buttons and without add-on hooks.
//
// User-interface thread only, except the two reports to the service, which run on workers.

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler.h"
#include "menu/kit.h"
#include "menu/menu_window.h"
#include "toolbar/menu_icons.h"
#include "velloq/theme.h"

class QGridLayout;
class QLabel;

namespace menu {
struct MenuBuildContext;
}

namespace menu::sections {

using json = nlohmann::ordered_json;

inline constexpr const char* FEATURES_KEY = "addons";

// ---- sizes and times ----
inline constexpr int CARD_HEIGHT = 90;
inline constexpr int CARDS_HOST_MIN_HEIGHT = 200;
inline constexpr int ICON_COLUMN_WIDTH = 62;
inline constexpr int CONTROL_COLUMN_WIDTH = 48;
inline constexpr int FEATURE_ICON_SIZE = 24;
inline constexpr double SECTION_FONT_SCALE = 0.8;
inline constexpr double MICRO_FONT_SCALE = 0.64;
inline constexpr int MIN_SCALED_FONT_SIZE = 8;
inline constexpr double RENDER_DEBOUNCE_S = 0.2;
inline constexpr int RENDER_DEFERRED_MS = 220;
inline constexpr int FINALIZE_AFTER_MS = 80;
inline constexpr int SCROLL_INTO_VIEW_PAD = 12;
inline constexpr std::uintmax_t BRANDING_IMAGE_MAX_BYTES = 1'500'000;
// End-to-end tests name here an add-on whose card every render opens with its inline settings
// area (while the add-on is on and no other area is open): the program itself opens an area
// only from an add-on's switch hook.
inline constexpr const char* OPEN_SETTINGS_TEST_ENV = "QUORLAN_TEST_OPEN_SETTINGS";

// ---- the service calls ----
inline constexpr const char* TRAINING_CONSENT_PATH = "/user/training-consent";
inline constexpr double TRAINING_CONSENT_CONNECT_S = 3.05;
inline constexpr double TRAINING_CONSENT_READ_S = 15.0;
inline constexpr const char* TRACK_ACTIVITY_PATH = "/user/track-activity";
inline constexpr double TRACK_ACTIVITY_CONNECT_S = 2.0;
inline constexpr double TRACK_ACTIVITY_READ_S = 8.0;
inline constexpr const char* TRAINING_CONSENT_FAILED =
    "Could not save training preference right now.";

// ---- the catalogue ----
struct CatalogueItem {
  const char* key;
  const char* card_title;
};
// The nine add-ons with a card, in their fixed order.
const std::vector<CatalogueItem>& CATALOGUE();
// The card title of a catalogue key ("" for another key).
QString card_title(std::string_view key);
// The metadata the section uses when the registry cannot give it.
json BUILTIN_ADDON_META();

// ---- selection and placement (pure) ----
struct CardGroups {
  std::vector<std::string> active;
  std::vector<std::string> inactive;
};
// The catalogue keys that have metadata, are not hidden and pass the filter ("all" or a
// category, compared in lower case), in catalogue order, split by their switch.
CardGroups select_cards(const json& meta, std::string_view filter,
                        const std::function<bool(const std::string&)>& is_enabled);

struct PlacedItem {
  enum class Kind { gap, label, card, request };
  Kind kind = Kind::card;
  int row = 0;
  int column = 0;
  int column_span = 1;
  std::string key;      // cards
  bool active = false;  // labels and cards: of the ACTIVE group
  bool operator==(const PlacedItem&) const = default;
};
// The grid of the cards host: for each group its label row (after a gap row when INACTIVE
// follows ACTIVE), its cards two to a row, and the request block in a row of its own. The card
// of `wide_key` (the one whose inline settings area is open) takes a row of its own across both
// columns: the add-ons' panels need about 400 px, and a card's text column is about 150.
std::vector<PlacedItem> place_cards(const CardGroups& groups, const std::string& wide_key = "");

// ---- texts, slugs and fonts (pure) ----
// "smart_word_guard" -> "Smart Word Guard": underscores as blanks, trimmed, each word
// capitalised; "Addon" for an empty key.
std::string addon_title_from_key(std::string_view key);
// The toast of a switch: "Addon enabled: " or "Addon disabled: " and the title (trimmed), else
// the key in title case.
std::string addon_switch_toast(std::string_view key, bool enabled, std::string_view title);
// The icon slug: the metadata's `feature_key` (trimmed, lower case), else the key, translated by
// the aliases language_translation -> output_language, custom_brand_icon -> custom_branding and
// personal_memory -> personal_style_index.
std::string _addon_feature_icon_slug(const std::string& key, const json& meta = json());
// A copy of the base font at the scale (whole sizes, halves to the even one, at least 8; a
// pixel size stays a pixel size); the base itself when its size cannot be read.
QFont _scaled_font(const QFont& base, double scale);
// What the image picker makes of a chosen path: the path, or "" with the warning it gives.
struct ImageCheck {
  QString path;
  std::string warning;  // empty when the path passes
};
ImageCheck check_branding_image(const QString& chosen);

// ---- settings (the live settings of the application object; every change is saved) ----
json _get_addons_enabled();
bool _is_enabled_by_key(const std::string& key);
json _get_addons_config();
json _get_addon_config(const std::string& key);
void _set_addon_config_value(const std::string& key, const std::string& field, const json& value);
// Switches an add-on: stores the flag, withdraws the AI-training consent when Zazudav Idivav
// is switched on, shows the toast and reports a switch-on to the service. Calls no add-on hook.
void _set_addon_enabled(const std::string& key, bool wanted, const std::string& title = "");
// Sends one activity record for the signed-in account (nothing without a token).
void _track_quest_activity(const std::string& activity_type, const json& activity_data = nullptr);

// ---- the image picker ----
// The system's file dialog "Choose image", checked by check_branding_image; "" when nothing
// usable was chosen.
QString _browse_image_file();

// ---- scrolling ----
// Scrolls the menu's section canvas so the widget is in view below the sticky filter row.
void _scroll_widget_into_view(MenuWindow* win, QWidget* widget, int pad = SCROLL_INTO_VIEW_PAD,
                              bool align_top = false);

// ---- one card's widgets (each a guarded pointer: a card that a render replaced reads as gone)
struct AddonCard {
  std::string key;
  QString title;
  QPointer<QFrame> card;
  QPointer<QFrame> toggle_holder;
  QPointer<QFrame> settings_holder;
  QPointer<QFrame> settings_area;
  QPointer<QFrame> spacer_top;
  QPointer<QFrame> spacer_bottom;
};

// ---- the state of one section build ----
class FeaturesSection : public std::enable_shared_from_this<FeaturesSection> {
 public:
  // ---- from the build ----
  QPointer<MenuWindow> win;
  velloq::theme::ColorMap colors;
  std::shared_ptr<const toolbar::MenuIcons> icons;
  KitContext kit;
  QFont _menu_label_font;
  QFont _addon_title_font;
  QFont _addon_desc_font;
  QFont _addon_link_font;
  QFont _addon_pill_font;
  QFont _addon_micro_bold_font;
  std::string card_bg;

  // ---- widgets ----
  QPointer<QFrame> frame;
  QPointer<QFrame> filter_row;
  QPointer<QFrame> pills_holder;
  QPointer<QFrame> spacer;
  QPointer<QFrame> loading_frame;
  QPointer<QFrame> cards_host;
  bool uses_sticky_header = false;

  // ---- state of the build ----
  json meta = json::object();
  bool has_registry = true;
  std::string filter = "all";
  std::map<std::string, bool> _settings_open;
  // Opens the detail panel of an add-on (on its Settings tab with start_on_settings). The
  // panel is not part of this build: the operation does nothing until it is supplied.
  std::function<void(const std::string& key, bool start_on_settings)> _show_addon_detail_modal;

  // ---- operations ----
  void _render_addons_list(bool second_phase = false);
  void _render_addons_pills();
  void _sync_pills_spacer_height();
  void _show_addons_loading();
  void _hide_addons_loading();
  void _refresh_addons_cards_geometry();
  void _refresh_addon_card_by_key(const std::string& key);
  bool _addon_card_is_current(const std::string& key, const QWidget* card = nullptr) const;
  // The feature icon of an add-on at the size (cached for the window's life), or a null image.
  QPixmap _load_addon_feature_icon(const std::string& key, const json& addon_meta, int width,
                                   int height);
  void _set_card_expanded(const std::shared_ptr<AddonCard>& card, bool expand);
  // Whether the section frame is shown (packed in the section host and not hidden).
  bool frame_shown() const;
  // The section canvas's scroll region fitted again.
  void section_sync() const;
  // The card records of the latest render.
  std::map<std::string, std::shared_ptr<AddonCard>> cards;
  // With diagnostics on, where the switches of the cards sit in the window (the end-to-end
  // tests click them by it), in the order shown, each with its group.
  void debug_cards() const;

 private:
  void build_card(QGridLayout* grid, const PlacedItem& item);
  void build_label_row(QGridLayout* grid, const PlacedItem& item);
  void build_request_block(QGridLayout* grid, const PlacedItem& item, bool no_cards);
};

// The state of the Features section built into the window, or nullptr.
std::shared_ptr<FeaturesSection> features_section(const MenuWindow* win);

// True when every given widget is present and still exists (true for none).
bool _widget_alive(std::initializer_list<const QWidget*> widgets);

// ---- the section's place in the menu ----
// Builds the section into the context (registered as the `addons` builder).
void build_features_section(MenuBuildContext& ctx);
// What the section offers every other one: the activity record and the scrolling.
void provide_features_members(MenuBuildContext& ctx);
// Registers the section's builder in the menu's section registry.
void register_features_section();

// Puts a widget out of sight and lets it go at the next turn of the event loop. While a dialog
// of the section waits for its answer (the handler that opened it is still running), the
// widgets are kept until the last such dialog has been answered.
void dispose_widget(QWidget* widget);
// Marks the time a dialog of the section (the consent question, the image picker) waits in its
// own event loop.
class NestedDialogScope {
 public:
  NestedDialogScope();
  ~NestedDialogScope();
  NestedDialogScope(const NestedDialogScope&) = delete;
  NestedDialogScope& operator=(const NestedDialogScope&) = delete;
  // True while any such dialog waits.
  static bool open();
};

namespace testing {
// Replaces the system's file dialog of the image picker (an empty function restores it).
void set_file_dialog(std::function<QString()> dialog);
}  // namespace testing

}  // namespace menu::sections
