#include "menu/sections/features.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "accounts/session.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/addon_detail.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "platform/system.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/http_client.h"
#include "velloq/imaging.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;

namespace http = velloq::http_client;
using velloq::utils::lower_trimmed;
using velloq::utils::trim;

constexpr const char* STATE_NAME = "features_section_state";
constexpr int FILTER_PAD_X = 55;
constexpr int FILTER_PAD_Y = 10;
constexpr int PILL_GAP = 6;
constexpr int SPACER_EXTRA = 6;
constexpr int LOADING_PAD_Y = 60;
constexpr int CARD_PAD_X = 10;
constexpr int CARD_PAD_Y = 8;
constexpr int CARD_BORDER = 1;
constexpr int COLUMN_GAP = 8;
constexpr int CONTROL_GAP = 4;
constexpr int CELL_BELOW = 12;
constexpr int CELL_TOWARD_OTHER = 6;
constexpr int LABEL_ABOVE = 14;
constexpr int LABEL_BELOW = 8;
constexpr int LABEL_LINE_GAP = 18;
constexpr int LABEL_LINE_DROP = 2;
constexpr int GROUP_GAP = 10;
constexpr int TITLE_LINK_GAP = 2;
constexpr int REQUEST_ABOVE = 10;
constexpr int REQUEST_PAD_X = 11;
constexpr int REQUEST_PAD_Y = 12;
constexpr int REQUEST_IMAGE_MAX = 44;
constexpr int REQUEST_IMAGE_GAP = 8;
constexpr int REQUEST_TEXT_GAP = 6;
constexpr int GEOMETRY_RESYNC_MS = 80;
constexpr int NOT_SHOWN_RESYNC_MS = 100;
constexpr double CARD_ACTIVE_BLEND = 0.06;
constexpr const char* MUTED_DEFAULT = "#6B7280";
constexpr const char* REQUEST_MUTED_DEFAULT = "#99A1AF";
constexpr const char* ACCENT_DEFAULT = "#3B82F6";
constexpr const char* CARD_BORDER_DEFAULT = "#374151";
constexpr const char* LOADING_TEXT = "Loading features\u2026";
constexpr const char* LEARN_MORE = "Learn more \u2192";
constexpr const char* REQUEST_TITLE = "Can\u2019t find the addon you want?";
constexpr const char* REQUEST_TITLE_EMPTY = "No addons found";
constexpr const char* REQUEST_TEXT = "Tell us what you\u2019d like to see next.";
constexpr const char* REQUEST_LINK = "Request a feature  \u203A";
constexpr const char* REQUEST_SUBJECT = "?subject=Feature%20request";
constexpr const char* PRIVACY_SHIELD = "privacy_shield";

const core::logging::Logger& log() {
  return core::logging::get_logger("menu.features");
}

std::string colour(const velloq::theme::ColorMap& c, std::string_view key,
                   std::string_view fallback) {
  auto it = c.find(key);
  return it != c.end() ? it->second : std::string(fallback);
}

QFrame* plain_frame(QWidget* parent, const std::string& bg) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  paint(f, bg);
  return f;
}

template <class Layout>
Layout* layout_of(QWidget* w, int l = 0, int t = 0, int r = 0, int b = 0) {
  auto* lay = new Layout(w);
  lay->setContentsMargins(l, t, r, b);
  lay->setSpacing(0);
  return lay;
}

core::App* app() {
  return core::current();
}

// Every item of a layout taken out; its widgets disposed of.
void clear_layout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) dispose_widget(w);
    if (QLayout* inner = item->layout()) clear_layout(inner);
    delete item;
  }
}

// ---- the section's state, owned by its frame ----
class StateHolder final : public QObject {
 public:
  StateHolder(QObject* owner, std::shared_ptr<FeaturesSection> state)
      : QObject(owner), state_(std::move(state)) {
    setObjectName(STATE_NAME);
  }
  std::shared_ptr<FeaturesSection> state_;
};

// Widgets kept while a dialog of the section waits (see dispose_widget).
std::vector<QPointer<QWidget>>& parked_widgets() {
  static std::vector<QPointer<QWidget>> parked;
  return parked;
}
int& nested_dialogs() {
  static int n = 0;
  return n;
}

std::function<QString()>& file_dialog_override() {
  static std::function<QString()> f;
  return f;
}

// A card: its colours painted by the frame itself, with a 1 px border.
class CardFrame final : public QFrame {
 public:
  CardFrame(QWidget* parent, const QColor& bg, const QColor& border)
      : QFrame(parent), border_(border) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, bg);
    setPalette(p);
  }
  QColor border_colour() const { return border_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(border_, CARD_BORDER));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
  }

 private:
  QColor border_;
};

// The filter row and the sticky header: the header takes the row's requested height across
// the canvas whenever it is shown or either changes size, and every resize of the row keeps the
// spacer under it in step.
class StickySizer final : public QObject {
 public:
  StickySizer(QObject* owner, std::weak_ptr<FeaturesSection> state, QFrame* sticky,
              QWidget* viewport)
      : QObject(owner), state_(std::move(state)), sticky_(sticky), viewport_(viewport) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event type first: a watched frame being destroyed still receives events (its
    // children's removal) after its own class's part is gone, and reading a guarded pointer
    // to it then casts a half-destroyed object. None of these events reaches one.
    const auto t = event->type();
    if (t != QEvent::Resize && t != QEvent::Show && t != QEvent::LayoutRequest) return false;
    auto s = state_.lock();
    if (!s) return false;
    if (t == QEvent::Resize && s->filter_row && watched == s->filter_row.data()) {
      core::guarded("_sync_pills_spacer_height", [&] {
        s->_sync_pills_spacer_height();
        s->section_sync();
      });
      return false;
    }
    if ((watched == sticky_.data() &&
         (t == QEvent::Show || t == QEvent::LayoutRequest || t == QEvent::Resize)) ||
        (watched == viewport_.data() && t == QEvent::Resize))
      core::guarded("sticky header size", [&] { fit(); });
    return false;
  }

 private:
  void fit() {
    if (!sticky_ || !viewport_ || sticky_->isHidden()) return;
    if (QLayout* l = sticky_->layout()) l->activate();
    const int h = sticky_->sizeHint().height();
    const QRect want(0, 0, viewport_->width(), std::max(1, h));
    if (sticky_->geometry() != want) sticky_->setGeometry(want);
    // The row takes the new size now: a size set while the header is being shown reaches its
    // layout only with the next resize otherwise.
    if (QLayout* l = sticky_->layout()) l->setGeometry(sticky_->contentsRect());
  }

  std::weak_ptr<FeaturesSection> state_;
  QPointer<QFrame> sticky_;
  QPointer<QWidget> viewport_;
};

// The theme of the feature icons: the menu's theme, anything but light counting as dark.
std::string theme_for_icons() {
  const std::string t = current_theme_name();
  return t == "light" ? "light" : "dark";
}

std::filesystem::path icon_file(const std::string& name) {
  return toolbar::icons_dir() / name;
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Posts a record to the service on a worker; `on_failure` runs on the user-interface thread
// when the call failed or the service answered outside 2xx. The body is never logged.
void post_record(const std::string& what, const std::string& path, json body, http::Timeout timeout,
                 std::function<void()> on_failure = {}) {
  core::App* a = app();
  if (!a) return;
  const std::string url = core::_backend_base_url() + path;
  a->workers().start(what, [url, body = std::move(body), timeout, on_failure] {
    http::Options options;
    options.json_body = body;
    const http::Response r = http::http_post(url, timeout, {}, std::move(options));
    const bool ok = r.ok() && r.status >= 200 && r.status < 300;
    if (!ok && on_failure)
      if (core::App* back = core::current()) back->ui_post(on_failure);
  });
}

}  // namespace

// ---- the catalogue ----

const std::vector<CatalogueItem>& CATALOGUE() {
  static const std::vector<CatalogueItem> items = {
      {"custom_api_key", "Custom API (BYOK)"},
      {"inline_trigger", "Inline Trigger"},
      {"local_llm", "Local LLM"},
      {"personal_style_index", "Vidurera Ridir Aroziz"},
      {"privacy_shield", "Zazudav Idivav"},
      {"smart_word_guard", "Smart Word Check"},
      {"budget_guardrail", "Budget Guardrail"},
      {"custom_brand_icon", "Custom Branding"},
      {"language_translation", "Output language"},
  };
  return items;
}

QString card_title(std::string_view key) {
  for (const CatalogueItem& item : CATALOGUE())
    if (key == item.key) return QString::fromUtf8(item.card_title);
  return QString();
}

json BUILTIN_ADDON_META() {
  return json{
      {"custom_brand_icon",
       {{"id", "custom_brand_icon"},
        {"title", "Custom brand and icon"},
        {"category", "appearance"},
        {"icon_key", "theme"},
        {"description",
         "Use your own logo and icon so the app looks like it belongs to your brand in light "
         "mode and dark mode."},
        {"use_case", "Use case: Make Quorlan look like your company, client, or personal brand."}}},
      {"budget_guardrail",
       {{"id", "budget_guardrail"},
        {"title", "Budget guardrail"},
        {"category", "ai_tuning"},
        {"icon_key", "credit"},
        {"description",
         "Set a daily or monthly safety limit so the app warns you and stops before you spend too "
         "many credits."},
        {"use_case", "Use case: Great when you want to avoid surprise credit spending."}}},
      {"force_enhance_language",
       {{"id", "force_enhance_language"},
        {"title", "Force enhancement language"},
        {"category", "enhancement"},
        {"icon_key", "enhance"}}},
      {"translate_while_enhancing",
       {{"id", "translate_while_enhancing"},
        {"title", "Translate while enhancing"},
        {"category", "enhancement"},
        {"icon_key", "enhance"}}},
  };
}

// ---- selection and placement ----

CardGroups select_cards(const json& meta, std::string_view filter,
                        const std::function<bool(const std::string&)>& is_enabled) {
  CardGroups groups;
  const std::string wanted = lower_trimmed(filter);
  for (const CatalogueItem& item : CATALOGUE()) {
    const std::string key = item.key;
    if (!meta.is_object()) break;
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_object()) continue;
    if (velloq::utils::truthy(it->value("hidden", json(false)))) continue;
    if (wanted != "all") {
      const json cat = it->value("category", json(""));
      const std::string category = cat.is_string() ? lower_trimmed(cat.get<std::string>()) : "";
      if (category != wanted) continue;
    }
    bool on = false;
    core::guarded("card switch", [&] { on = is_enabled && is_enabled(key); });
    (on ? groups.active : groups.inactive).push_back(key);
  }
  return groups;
}

std::vector<PlacedItem> place_cards(const CardGroups& groups, const std::string& wide_key) {
  std::vector<PlacedItem> out;
  int row = 0;
  int column = 0;
  const auto group = [&](const std::vector<std::string>& keys, bool active) {
    if (keys.empty()) return;
    if (column == 1) {
      ++row;
      column = 0;
    }
    if (!active && !groups.active.empty()) {
      out.push_back({PlacedItem::Kind::gap, row, 0, 2, "", false});
      ++row;
    }
    out.push_back({PlacedItem::Kind::label, row, 0, 2, "", active});
    ++row;
    column = 0;
    for (const std::string& key : keys) {
      if (!wide_key.empty() && key == wide_key) {
        if (column == 1) ++row;
        out.push_back({PlacedItem::Kind::card, row, 0, 2, key, active});
        ++row;
        column = 0;
        continue;
      }
      out.push_back({PlacedItem::Kind::card, row, column, 1, key, active});
      if (++column == 2) {
        ++row;
        column = 0;
      }
    }
  };
  group(groups.active, true);
  group(groups.inactive, false);
  if (column == 1) ++row;
  out.push_back({PlacedItem::Kind::request, row, 0, 2, "", false});
  return out;
}

// ---- texts, slugs and fonts ----

std::string addon_title_from_key(std::string_view key) {
  std::string text(key.empty() ? std::string_view("Addon") : key);
  std::replace(text.begin(), text.end(), '_', ' ');
  text = trim(text);
  std::string out;
  bool word_start = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isspace(u)) {
      if (!word_start) out += ' ';
      word_start = true;
      continue;
    }
    out += static_cast<char>(word_start ? std::toupper(u) : std::tolower(u));
    word_start = false;
  }
  return out;
}

std::string addon_switch_toast(std::string_view key, bool enabled, std::string_view title) {
  std::string name = trim(title);
  if (name.empty()) name = addon_title_from_key(key);
  return std::string(enabled ? "Addon enabled: " : "Addon disabled: ") + name;
}

std::string _addon_feature_icon_slug(const std::string& key, const json& meta) {
  std::string slug;
  if (meta.is_object()) {
    const json fk = meta.value("feature_key", json());
    if (fk.is_string()) slug = lower_trimmed(fk.get<std::string>());
  }
  if (slug.empty()) slug = key;
  if (slug == "language_translation") return "output_language";
  if (slug == "custom_brand_icon") return "custom_branding";
  if (slug == "personal_memory") return "personal_style_index";
  return slug;
}

QFont _scaled_font(const QFont& base, double scale) {
  try {
    const bool pixels = base.pixelSize() > 0;
    const double size = pixels ? base.pixelSize() : base.pointSizeF();
    if (!(size > 0) || !std::isfinite(scale)) return base;
    const int scaled =
        std::max(MIN_SCALED_FONT_SIZE,
                 static_cast<int>(velloq::utils::round_half_even(std::fabs(size) * scale)));
    QFont f(base);
    if (pixels)
      f.setPixelSize(scaled);
    else
      f.setPointSize(scaled);
    return f;
  } catch (...) {
    return base;
  }
}

ImageCheck check_branding_image(const QString& chosen) {
  if (chosen.isEmpty()) return {};
  const std::filesystem::path path(chosen.toStdString());
  const std::string ext = velloq::utils::to_lower_ascii(path.extension().string());
  static const std::set<std::string> allowed = {".png", ".jpg", ".jpeg", ".webp"};
  if (!allowed.count(ext)) return {QString(), "Unsupported file type. Use PNG, JPG/JPEG, or WEBP."};
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size that cannot be read leaves the path unchecked: the panel that uses it reads the file
  // itself and finds out.
  if (ec) return {chosen, ""};
  if (size > BRANDING_IMAGE_MAX_BYTES)
    return {QString(), "File too large for branding (max 1.5 MB)."};
  return {chosen, ""};
}

// ---- settings ----

json _get_addons_enabled() {
  core::App* a = app();
  if (!a) return json::object();
  try {
    const json v = a->setting("addons", json::object());
    return v.is_object() ? v : json::object();
  } catch (...) {
    return json::object();
  }
}

bool _is_enabled_by_key(const std::string& key) {
  try {
    const json all = _get_addons_enabled();
    const auto it = all.find(key);
    return it != all.end() && velloq::utils::truthy(*it);
  } catch (...) {
    return false;
  }
}

json _get_addons_config() {
  core::App* a = app();
  if (!a) return json::object();
  try {
    const json v = a->setting("addons_config", json::object());
    return v.is_object() ? v : json::object();
  } catch (...) {
    return json::object();
  }
}

json _get_addon_config(const std::string& key) {
  try {
    const json all = _get_addons_config();
    const auto it = all.find(key);
    return it != all.end() && it->is_object() ? *it : json::object();
  } catch (...) {
    return json::object();
  }
}

void _set_addon_config_value(const std::string& key, const std::string& field, const json& value) {
  core::guarded("_set_addon_config_value", [&] {
    core::App* a = app();
    if (!a) return;
    a->with_settings([&](json& s) {
      if (!s.contains("addons_config") || !s["addons_config"].is_object())
        s["addons_config"] = json::object();
      json& entry = s["addons_config"][key];
      if (!entry.is_object()) entry = json::object();
      entry[field] = value;
    });
    a->save_settings();
  });
}

void _set_addon_enabled(const std::string& key, bool wanted, const std::string& title) {
  core::App* a = app();
  core::guarded("store addon switch", [&] {
    if (!a) return;
    a->with_settings([&](json& s) {
      if (!s.contains("addons") || !s["addons"].is_object()) s["addons"] = json::object();
      s["addons"][key] = wanted;
    });
    a->save_settings();
  });
  core::guarded("training consent", [&] {
    if (!a || key != PRIVACY_SHIELD || !wanted) return;
    if (!velloq::utils::truthy(a->setting("allow_training", false))) return;
    a->set_setting("allow_training", false);
    const std::string token = accounts::session::current_token();
    if (token.empty()) return;
    // The setting already reads off: a withdrawal the service did not take is said so.
    post_record("training consent", TRAINING_CONSENT_PATH,
                json{{"token", token}, {"allow_training", false}},
                http::Timeout(TRAINING_CONSENT_CONNECT_S, TRAINING_CONSENT_READ_S), [] {
                  core::guarded("training consent warning",
                                [] { velloq::ui::toasts::warn_toast(TRAINING_CONSENT_FAILED); });
                });
  });
  core::guarded("switch toast",
                [&] { velloq::ui::toasts::success_toast(addon_switch_toast(key, wanted, title)); });
  core::guarded("switch activity", [&] {
    if (wanted) _track_quest_activity("addon_enabled:" + key, nullptr);
  });
}

void _track_quest_activity(const std::string& activity_type, const json& activity_data) {
  core::guarded("_track_quest_activity", [&] {
    const std::string token = accounts::session::current_token();
    if (token.empty()) return;
    post_record("track activity", TRACK_ACTIVITY_PATH,
                json{{"token", token},
                     {"activity_type", activity_type},
                     {"activity_data", activity_data.is_object() ? activity_data : json(nullptr)}},
                http::Timeout(TRACK_ACTIVITY_CONNECT_S, TRACK_ACTIVITY_READ_S));
  });
}

// ---- the image picker ----

QString _browse_image_file() {
  try {
    QString chosen;
    {
      NestedDialogScope waiting;
      if (file_dialog_override()) {
        chosen = file_dialog_override()();
      } else {
        chosen = QFileDialog::getOpenFileName(current_menu_window(), QStringLiteral("Choose image"),
                                              QString(),
                                              QStringLiteral("Image files (*.png *.jpg *.jpeg "
                                                             "*.webp);;All files (*.*)"));
      }
    }
    const ImageCheck check = check_branding_image(chosen);
    if (!check.warning.empty())
      core::guarded("picker warning", [&] { velloq::ui::toasts::warn_toast(check.warning); });
    return check.path;
  } catch (...) {
    return QString();
  }
}

// ---- scrolling ----

void _scroll_widget_into_view(MenuWindow* win, QWidget* widget, int pad, bool align_top) {
  try {
    if (!win || !widget) return;
    menu::_section_sync(win);
    QScrollArea* canvas = win->_menu_section_canvas;
    QWidget* surface = win->_menu_section_surface;
    if (!canvas || !surface || !surface->isAncestorOf(widget)) return;
    QScrollBar* bar = canvas->verticalScrollBar();
    const int view_top = bar->value();
    const int view_height = canvas->viewport()->height();
    if (view_height <= 0) return;
    const int view_bottom = view_top + view_height;

    int overlay = 0;
    if (QFrame* sticky = win->_addons_sticky_header;
        sticky && lower_trimmed(win->_active_section) == FEATURES_KEY && !sticky->isHidden())
      overlay = sticky->height() > 1 ? sticky->height() : sticky->sizeHint().height();

    const int top = widget->mapTo(surface, QPoint(0, 0)).y();
    const int bottom = top + widget->height();
    int target = 0;
    if (align_top) {
      target = std::max(0, top - overlay - pad);
      if (std::abs(view_top - target) <= pad / 2.0) return;
    } else if (top - pad < view_top) {
      target = std::max(0, top - overlay - pad);
    } else if (bottom + pad > view_bottom) {
      target = std::max(0, bottom + pad - view_height);
    } else {
      return;
    }
    const int box_height = surface->height();
    if (box_height <= 0) return;
    const double fraction =
        std::clamp(static_cast<double>(target) / std::max(1, box_height), 0.0, 1.0);
    bar->setValue(static_cast<int>(std::lround(fraction * box_height)));
  } catch (...) {
  }
}

// ---- widgets ----

bool _widget_alive(std::initializer_list<const QWidget*> widgets) {
  for (const QWidget* w : widgets)
    if (!w) return false;
  return true;
}

void dispose_widget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  if (nested_dialogs() > 0) {
    parked_widgets().emplace_back(widget);
    return;
  }
  widget->deleteLater();
}

NestedDialogScope::NestedDialogScope() {
  ++nested_dialogs();
}
NestedDialogScope::~NestedDialogScope() {
  if (--nested_dialogs() > 0) return;
  std::vector<QPointer<QWidget>> parked;
  parked.swap(parked_widgets());
  for (const QPointer<QWidget>& w : parked)
    if (w) w->deleteLater();
}
bool NestedDialogScope::open() {
  return nested_dialogs() > 0;
}

std::shared_ptr<FeaturesSection> features_section(const MenuWindow* win) {
  if (!win || !win->_menu_sections) return nullptr;
  const auto it = win->_menu_sections->find(FEATURES_KEY);
  if (it == win->_menu_sections->end() || !it->second) return nullptr;
  for (QObject* child : it->second->children())
    if (auto* holder = dynamic_cast<StateHolder*>(child)) return holder->state_;
  return nullptr;
}

// ---- the section's operations ----

bool FeaturesSection::frame_shown() const {
  if (!frame || frame->isHidden()) return false;
  QWidget* host = frame->parentWidget();
  return host && host->layout() && host->layout()->indexOf(frame.data()) >= 0;
}

void FeaturesSection::section_sync() const {
  if (win) menu::_section_sync(win);
}

void FeaturesSection::_sync_pills_spacer_height() {
  if (!spacer) return;
  if (!uses_sticky_header || !filter_row) {
    spacer->setFixedHeight(0);
    return;
  }
  int h = filter_row->height();
  if (h <= 1) h = filter_row->sizeHint().height();
  spacer->setFixedHeight(std::max(0, h) + SPACER_EXTRA);
}

void FeaturesSection::_render_addons_pills() {
  if (!pills_holder) return;
  QLayout* row = pills_holder->layout();
  if (!row) row = layout_of<QHBoxLayout>(pills_holder);
  clear_layout(row);
  static const std::pair<const char*, const char*> pills[] = {{"All", "all"},
                                                              {"Appearance", "appearance"},
                                                              {"Enhancement", "enhancement"},
                                                              {"AI Tuning", "ai_tuning"}};
  const std::weak_ptr<FeaturesSection> weak = weak_from_this();
  PillOptions options;
  options.compact = true;
  options.font_override = _menu_label_font;
  auto* box = static_cast<QHBoxLayout*>(row);
  box->setSpacing(PILL_GAP);
  for (const auto& [text, value] : pills) {
    const std::string v = value;
    core::guarded("filter pill", [&] {
      Pill* pill = menu::_pill(
          kit, pills_holder, QString::fromUtf8(text), v == filter,
          [weak, v] {
            auto s = weak.lock();
            if (!s) return;
            s->filter = v;
            s->_render_addons_list();
            s->_render_addons_pills();
          },
          "toggle", options);
      pill->setObjectName(QString::fromStdString("features_filter_" + v));
      box->addWidget(pill);
    });
  }
  box->addStretch(1);
  core::guarded("_sync_pills_spacer_height", [&] { _sync_pills_spacer_height(); });
}

void FeaturesSection::_show_addons_loading() {
  if (cards_host) cards_host->hide();
  if (loading_frame) loading_frame->show();
  if (core::logging::_env_flag("VELLOQ_DEBUG") && frame_shown())
    core::logging::print_line(std::string("[DEBUG] features: ") + LOADING_TEXT);
}

void FeaturesSection::_hide_addons_loading() {
  if (loading_frame) loading_frame->hide();
  if (cards_host) cards_host->show();
  _refresh_addons_cards_geometry();
}

void FeaturesSection::_refresh_addons_cards_geometry() {
  if (cards_host) {
    cards_host->setMinimumHeight(0);
    cards_host->setMaximumHeight(QWIDGETSIZE_MAX);
    if (QLayout* l = cards_host->layout()) l->activate();
  }
  section_sync();
  if (core::App* a = app()) {
    const std::weak_ptr<FeaturesSection> weak = weak_from_this();
    a->after(GEOMETRY_RESYNC_MS, [weak] {
      if (auto s = weak.lock()) core::guarded("_section_sync", [&] { s->section_sync(); });
    });
  }
}

bool FeaturesSection::_addon_card_is_current(const std::string& key, const QWidget* card) const {
  if (!win) return false;
  const auto it = win->_addon_card_widgets.find(key);
  if (it == win->_addon_card_widgets.end() || !it->second) return false;
  return !card || it->second.data() == card;
}

void FeaturesSection::_refresh_addon_card_by_key(const std::string& key) {
  if (!_addon_card_is_current(key) || !win) return;
  const auto it = win->_addon_card_renderers.find(key);
  if (it == win->_addon_card_renderers.end()) return;
  const AddonCardRenderers renderers = it->second;
  if (renderers.toggle) core::guarded("toggle renderer", renderers.toggle);
  if (renderers.settings_button)
    core::guarded("settings button renderer", renderers.settings_button);
  if (renderers.settings_area) core::guarded("settings area renderer", renderers.settings_area);
  section_sync();
}

QPixmap FeaturesSection::_load_addon_feature_icon(const std::string& key, const json& addon_meta,
                                                  int width, int height) {
  try {
    const std::string slug = _addon_feature_icon_slug(key, addon_meta);
    if (slug.empty() || !win) return QPixmap();
    if (width <= 0 || height <= 0) width = height = FEATURE_ICON_SIZE;
    const std::string theme = theme_for_icons();
    const auto cache_key = std::make_tuple(slug, theme, width, height);
    auto& cache = win->_addon_feature_icon_cache;
    if (auto it = cache.find(cache_key); it != cache.end()) return it->second;
    const std::string other = theme == "dark" ? "light" : "dark";
    for (const std::string& t : {theme, other}) {
      const auto file = icon_file("features_" + slug + "_" + t + ".png");
      if (!file_exists(file)) continue;
      const auto image = velloq::imaging::decode_file(file);
      if (!image || image->isNull()) return QPixmap();
      const QPixmap pix = QPixmap::fromImage(velloq::imaging::resize_lanczos(
          image->convertToFormat(QImage::Format_ARGB32), width, height));
      if (pix.isNull()) return QPixmap();
      cache[cache_key] = pix;
      return pix;
    }
  } catch (...) {
  }
  return QPixmap();
}

void FeaturesSection::_set_card_expanded(const std::shared_ptr<AddonCard>& card, bool expand) {
  if (!card || !card->card) return;
  QFrame* frame_ = card->card;
  if (!expand) {
    frame_->setFixedHeight(CARD_HEIGHT);
    return;
  }
  frame_->setMinimumHeight(0);
  frame_->setMaximumHeight(QWIDGETSIZE_MAX);
  const QPointer<QFrame> ref(frame_);
  const std::weak_ptr<FeaturesSection> weak = weak_from_this();
  const auto check = [ref, weak] {
    if (!ref) return;
    const int h = ref->layout() ? ref->layout()->sizeHint().height() : ref->height();
    if (h < CARD_HEIGHT) ref->setFixedHeight(CARD_HEIGHT);
    if (auto s = weak.lock()) s->section_sync();
  };
  core::App* a = app();
  if (!a) return check();
  a->scheduler().idle([check] { core::guarded("card height", check); });
  for (int ms : {250, 700}) a->after(ms, [check] { core::guarded("card height", check); });
}

// ---- the render ----

void FeaturesSection::_render_addons_list(bool second_phase) {
  MenuWindow* w = win;
  if (!_popup_exists(w) || lower_trimmed(w->_active_section) != FEATURES_KEY) return;
  core::App* a = app();
  const std::weak_ptr<FeaturesSection> weak = weak_from_this();
  const auto later = [weak](bool phase) {
    return [weak, phase] {
      if (auto s = weak.lock())
        core::guarded("_render_addons_list", [&] { s->_render_addons_list(phase); });
    };
  };

  if (!second_phase) {
    const double now = menu_now();
    if (now - w->_addon_list_last_render_at < RENDER_DEBOUNCE_S && a) {
      a->cancel(w->_addon_list_debounce_id);
      a->cancel(w->_addon_list_p2_id);
      w->_addon_list_p2_id = 0;
      w->_addon_list_debounce_id = a->after(RENDER_DEFERRED_MS, later(false));
      return;
    }
    w->_addon_list_last_render_at = now;
    w->_addon_list_debounce_id = 0;
    if (frame_shown() && a) {
      core::guarded("_show_addons_loading", [&] { _show_addons_loading(); });
      a->cancel(w->_addon_list_p2_id);
      w->_addon_list_p2_id = a->after(0, later(true));
      return;
    }
  }

  // The second phase: every card built afresh while the host keeps its height.
  w->_addon_list_p2_id = 0;
  w->_section_sync_suspended = true;
  core::guarded("freeze cards host", [&] {
    if (!cards_host) return;
    cards_host->setFixedHeight(std::max(CARDS_HOST_MIN_HEIGHT, cards_host->height()));
  });
  core::guarded("clear cards", [&] {
    if (!cards_host) return;
    if (QLayout* old = cards_host->layout()) {
      clear_layout(old);
      delete old;
    }
    for (QWidget* child : cards_host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      dispose_widget(child);
  });
  w->_addon_card_renderers.clear();
  w->_addon_card_widgets.clear();
  cards.clear();
  core::guarded("settings area named by a test", [&] {
    const char* named = std::getenv(OPEN_SETTINGS_TEST_ENV);
    if (named && *named && _settings_open.empty() && _is_enabled_by_key(named))
      _settings_open[named] = true;
  });
  core::guarded("lay out cards", [&] {
    if (!cards_host) return;
    auto* grid = layout_of<QGridLayout>(cards_host);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const CardGroups groups =
        select_cards(meta, filter, [](const std::string& key) { return _is_enabled_by_key(key); });
    const bool no_cards = groups.active.empty() && groups.inactive.empty();
    std::string wide;
    for (const auto& [key, open] : _settings_open)
      if (open && _is_enabled_by_key(key)) wide = key;
    for (const PlacedItem& item : place_cards(groups, wide)) {
      switch (item.kind) {
        case PlacedItem::Kind::gap:
          core::guarded("group gap", [&] {
            auto* gap = plain_frame(cards_host, colour(colors, "secondary_bg", "#3C3C3C"));
            gap->setFixedHeight(GROUP_GAP);
            grid->addWidget(gap, item.row, item.column, 1, item.column_span);
          });
          break;
        case PlacedItem::Kind::label:
          core::guarded("group label", [&] { build_label_row(grid, item); });
          break;
        case PlacedItem::Kind::card:
          core::guarded("addon card " + item.key, [&] { build_card(grid, item); });
          break;
        case PlacedItem::Kind::request:
          build_request_block(grid, item, no_cards);
          break;
      }
    }
  });
  w->_section_sync_suspended = false;

  const std::shared_ptr<FeaturesSection> self = shared_from_this();
  if (frame_shown()) {
    const auto finish = [weak] {
      if (auto s = weak.lock()) core::guarded("_finalize_render", [&] { _finalize_render(s); });
    };
    if (!a || !a->after(FINALIZE_AFTER_MS, finish)) finish();
  } else {
    core::guarded("_resume_propagation", [&] { _resume_propagation(self); });
    core::guarded("_hide_addons_loading", [&] { _hide_addons_loading(); });
    section_sync();
    if (a)
      a->after(NOT_SHOWN_RESYNC_MS, [weak] {
        if (auto s = weak.lock()) core::guarded("_section_sync", [&] { s->section_sync(); });
      });
  }
}

void FeaturesSection::build_label_row(QGridLayout* grid, const PlacedItem& item) {
  const std::string bg = colour(colors, "secondary_bg", "#3C3C3C");
  auto* row = plain_frame(cards_host, bg);
  row->setObjectName(item.active ? "features_label_active" : "features_label_inactive");
  auto* line_row = layout_of<QHBoxLayout>(row, 0, LABEL_ABOVE, 0, LABEL_BELOW);
  auto* text = new QLabel(QString::fromUtf8(item.active ? "ACTIVE" : "INACTIVE"), row);
  text->setFont(_addon_micro_bold_font);
  set_fg(text, item.active ? colour(colors, "accent", ACCENT_DEFAULT)
                           : colour(colors, "secondary_fg", MUTED_DEFAULT));
  line_row->addWidget(text, 0, Qt::AlignLeft | Qt::AlignVCenter);
  line_row->addSpacing(LABEL_LINE_GAP);
  auto* line_holder = new QWidget(row);
  auto* line_col = layout_of<QVBoxLayout>(line_holder, 0, 2 * LABEL_LINE_DROP, 0, 0);
  auto* line = plain_frame(line_holder, colour(colors, "border", "#4A4A4A"));
  line->setFixedHeight(1);
  line_col->addWidget(line, 0, Qt::AlignVCenter);
  line_row->addWidget(line_holder, 1);
  grid->addWidget(row, item.row, item.column, 1, item.column_span);
}

void FeaturesSection::build_card(QGridLayout* grid, const PlacedItem& item) {
  const std::string key = item.key;
  const json item_meta = meta.is_object() ? meta.value(key, json::object()) : json::object();
  const std::string accent = colour(colors, "accent", ACCENT_DEFAULT);
  const std::string bg =
      item.active ? menu::_blend_hex(card_bg, accent, CARD_ACTIVE_BLEND) : card_bg;
  const std::string border = item.active ? accent : colour(colors, "border", CARD_BORDER_DEFAULT);

  auto* cell = new QWidget(cards_host);
  cell->setObjectName(QString::fromStdString("features_cell_" + key));
  const bool whole_row = item.column_span == 2;
  auto* cell_row =
      layout_of<QHBoxLayout>(cell, item.column == 0 ? 0 : CELL_TOWARD_OTHER, 0,
                             item.column == 0 && !whole_row ? CELL_TOWARD_OTHER : 0, CELL_BELOW);
  auto* card = new CardFrame(cell, qcolour(bg), qcolour(border));
  card->setObjectName(QString::fromStdString("features_card_" + key));
  card->setFixedHeight(CARD_HEIGHT);
  cell_row->addWidget(card, 1, Qt::AlignTop);
  grid->addWidget(cell, item.row, item.column, 1, item.column_span);

  auto record = std::make_shared<AddonCard>();
  record->key = key;
  record->title = card_title(key);
  record->card = card;

  auto* columns = layout_of<QHBoxLayout>(card, CARD_BORDER + CARD_PAD_X, CARD_BORDER + CARD_PAD_Y,
                                         CARD_BORDER + CARD_PAD_X, CARD_BORDER + CARD_PAD_Y);
  const int band = CARD_HEIGHT - 2 * (CARD_BORDER + CARD_PAD_Y);

  // The icon column: the feature icon, else the icon table's icon for the add-on, else the
  // Features icon, centred in the card's first band.
  auto* icon_col = new QWidget(card);
  icon_col->setFixedWidth(ICON_COLUMN_WIDTH);
  auto* icon_box = layout_of<QVBoxLayout>(icon_col);
  auto* icon = new QLabel(icon_col);
  icon->setObjectName("features_card_icon");
  icon->setAlignment(Qt::AlignCenter);
  icon->setFixedHeight(band);
  core::guarded("card icon", [&] {
    QPixmap pix = _load_addon_feature_icon(key, item_meta, FEATURE_ICON_SIZE, FEATURE_ICON_SIZE);
    if (pix.isNull() && icons) {
      const json ik = item_meta.value("icon_key", json(""));
      if (ik.is_string()) pix = menu::_icon(*icons, ik.get<std::string>());
      if (pix.isNull()) pix = menu::_icon(*icons, "addons");
    }
    icon->setPixmap(pix);
  });
  icon_box->addWidget(icon);
  icon_box->addStretch(1);
  columns->addWidget(icon_col);
  columns->addSpacing(COLUMN_GAP);

  // The text column: title and link, the inline area and its two spacers.
  auto* text_col = new QWidget(card);
  text_col->setObjectName("features_card_text");
  auto* text_box = layout_of<QVBoxLayout>(text_col);
  const auto spacer_frame = [&](const char* name) {
    auto* f = new QFrame(text_col);
    f->setObjectName(name);
    f->setFrameShape(QFrame::NoFrame);
    f->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    f->setMinimumHeight(0);
    return f;
  };
  record->spacer_top = spacer_frame("features_card_spacer_top");
  text_box->addWidget(record->spacer_top);
  auto* block = new QWidget(text_col);
  auto* block_box = layout_of<QVBoxLayout>(block);
  auto* title = new QLabel(record->title, block);
  title->setObjectName("features_card_title");
  title->setFont(_addon_title_font);
  set_fg(title, colour(colors, "fg", "#EAEAEA"));
  // A long title is cut at the column's edge rather than widening its column.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  block_box->addWidget(title);
  block_box->addSpacing(TITLE_LINK_GAP);
  auto* link = new QLabel(QString::fromUtf8(LEARN_MORE), block);
  link->setObjectName("features_card_learn_more");
  link->setFont(_addon_link_font);
  set_fg(link, colour(colors, "link_fg", accent));
  block_box->addWidget(link, 0, Qt::AlignLeft);
  const std::weak_ptr<FeaturesSection> weak = weak_from_this();
  menu::_bind_click_recursive(link, [weak, key] {
    auto s = weak.lock();
    if (s && s->_show_addon_detail_modal) s->_show_addon_detail_modal(key, false);
  });
  text_box->addWidget(block);
  record->spacer_bottom = spacer_frame("features_card_spacer_bottom");
  text_box->addWidget(record->spacer_bottom);
  auto* area = new QFrame(text_col);
  area->setObjectName("features_settings_area");
  area->setFrameShape(QFrame::NoFrame);
  layout_of<QVBoxLayout>(area, 0, 8, 0, 0);
  area->hide();
  text_box->addWidget(area);
  record->settings_area = area;
  columns->addWidget(text_col, 1);
  columns->addSpacing(COLUMN_GAP);

  // The control column: the switch and, 4 px under it, the settings button.
  auto* control_col = new QWidget(card);
  control_col->setFixedWidth(CONTROL_COLUMN_WIDTH);
  auto* control_box = layout_of<QVBoxLayout>(control_col);
  auto* controls = new QWidget(control_col);
  controls->setFixedHeight(band);
  auto* controls_box = layout_of<QVBoxLayout>(controls);
  controls_box->addStretch(1);
  auto* toggle_holder = new ToggleHolder(controls);
  toggle_holder->setObjectName("features_switch_holder");
  toggle_holder->setFrameShape(QFrame::NoFrame);
  layout_of<QHBoxLayout>(toggle_holder);
  controls_box->addWidget(toggle_holder, 0, Qt::AlignHCenter);
  controls_box->addSpacing(CONTROL_GAP);
  auto* settings_holder = new QFrame(controls);
  settings_holder->setObjectName("features_settings_holder");
  settings_holder->setFrameShape(QFrame::NoFrame);
  layout_of<QHBoxLayout>(settings_holder);
  controls_box->addWidget(settings_holder, 0, Qt::AlignRight);
  controls_box->addStretch(1);
  control_box->addWidget(controls);
  control_box->addStretch(1);
  columns->addWidget(control_col);
  record->toggle_holder = toggle_holder;
  record->settings_holder = settings_holder;

  // The card's renderers, registered and run once: settings button, switch, settings area.
  win->_addon_card_widgets[key] = card;
  cards[key] = record;
  AddonCardRenderers renderers;
  renderers.toggle = [weak, record] {
    if (auto s = weak.lock()) _render_toggle(s, record);
  };
  renderers.settings_button = [weak, record] {
    if (auto s = weak.lock()) _render_settings_button(s, record);
  };
  renderers.settings_area = [weak, record] {
    if (auto s = weak.lock()) _render_settings_area(s, record);
  };
  win->_addon_card_renderers[key] = renderers;
  core::guarded("settings button renderer", renderers.settings_button);
  core::guarded("toggle renderer", renderers.toggle);
  core::guarded("settings area renderer", renderers.settings_area);
}

void FeaturesSection::build_request_block(QGridLayout* grid, const PlacedItem& item,
                                          bool no_cards) {
  QPointer<QWidget> cell;
  try {
    const std::string theme = current_theme_name();
    const bool light = theme == "light";
    const std::string bg =
        light ? colour(colors, "addon_header_bg",
                       colour(colors, "bg", colour(colors, "secondary_bg", "#3C3C3C")))
              : colour(colors, "bg", colour(colors, "secondary_bg", "#2E2E2E"));
    cell = new QWidget(cards_host);
    cell->setObjectName("features_request");
    auto* cell_box = layout_of<QVBoxLayout>(cell, 0, REQUEST_ABOVE, 0, 0);
    auto* block = plain_frame(cell, bg);
    block->setObjectName("features_request_block");
    cell_box->addWidget(block);
    auto* col =
        layout_of<QVBoxLayout>(block, REQUEST_PAD_X, REQUEST_PAD_Y, REQUEST_PAD_X, REQUEST_PAD_Y);

    auto* image = new QLabel(block);
    image->setObjectName("features_request_image");
    const std::vector<std::string> files =
        light ? std::vector<std::string>{"menu_request_addon_light.png", "6_addons_bw.png",
                                         "6_addons.png"}
              : std::vector<std::string>{"menu_request_addon_dark.png", "6_addons.png",
                                         "6_addons_bw.png"};
    for (const std::string& name : files) {
      const auto file = icon_file(name);
      if (!file_exists(file)) continue;
      auto decoded = velloq::imaging::decode_file(file);
      if (!decoded || decoded->isNull()) continue;
      QImage img = decoded->convertToFormat(QImage::Format_ARGB32);
      if (img.width() > REQUEST_IMAGE_MAX || img.height() > REQUEST_IMAGE_MAX)
        img = velloq::imaging::resize_lanczos(img, REQUEST_IMAGE_MAX, REQUEST_IMAGE_MAX);
      image->setPixmap(QPixmap::fromImage(img));
      break;
    }
    col->addWidget(image, 0, Qt::AlignHCenter);
    col->addSpacing(REQUEST_IMAGE_GAP);

    auto* title =
        new QLabel(QString::fromUtf8(no_cards ? REQUEST_TITLE_EMPTY : REQUEST_TITLE), block);
    title->setObjectName("features_request_title");
    title->setFont(_addon_title_font);
    set_fg(title, colour(colors, "fg", "#EAEAEA"));
    col->addWidget(title, 0, Qt::AlignHCenter);
    col->addSpacing(REQUEST_TEXT_GAP);
    auto* text = new QLabel(QString::fromUtf8(REQUEST_TEXT), block);
    text->setFont(_addon_desc_font);
    set_fg(text, colour(colors, "secondary_fg", REQUEST_MUTED_DEFAULT));
    col->addWidget(text, 0, Qt::AlignHCenter);
    col->addSpacing(REQUEST_TEXT_GAP);
    auto* link = new QLabel(QString::fromUtf8(REQUEST_LINK), block);
    link->setObjectName("features_request_link");
    link->setFont(_addon_link_font);
    set_fg(link,
           colour(colors, "link_fg", colour(colors, "accent", colour(colors, "fg", "#EAEAEA"))));
    col->addWidget(link, 0, Qt::AlignHCenter);
    menu::_bind_click_recursive(link, [] {
      const std::string mail =
          std::string("mailto:") + velloq::config::CONTACT_INFO + REQUEST_SUBJECT;
      if (!platform::system().open_mailto(mail))
        log().warning("Could not open the mail program for a feature request");
    });
    grid->addWidget(cell, item.row, item.column, 1, item.column_span);
  } catch (const std::exception& e) {
    log().warning(std::string("Request block failed: ") + e.what());
    if (cell) dispose_widget(cell);
  } catch (...) {
    if (cell) dispose_widget(cell);
  }
}

void FeaturesSection::debug_cards() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win) return;
  // Positions as the window will show them: its layouts brought up to date first.
  QList<QWidget*> all = win->findChildren<QWidget*>();
  all.prepend(win.data());
  for (QWidget* x : all)
    if (QLayout* l = x->layout()) l->activate();
  std::string line = "[DEBUG] features cards:";
  const auto geometry = [&](QWidget* target) {
    const QPoint p = target->mapTo(win, QPoint(0, 0));
    return std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
           std::to_string(target->width()) + "," + std::to_string(target->height());
  };
  std::vector<std::pair<std::pair<int, int>, std::string>> shown;
  for (const auto& [key, record] : cards) {
    if (!record || !record->card || !record->toggle_holder) continue;
    auto* holder = dynamic_cast<ToggleHolder*>(record->toggle_holder.data());
    QWidget* target = holder && holder->_switch_canvas
                          ? static_cast<QWidget*>(holder->_switch_canvas)
                          : record->toggle_holder.data();
    const QPoint card_at = record->card->mapTo(win, QPoint(0, 0));
    const bool on = _is_enabled_by_key(key);
    std::string text = " " + key + "@" + (on ? "active" : "inactive") + "=" + geometry(target);
    // The card's "Learn more →" link and, when it has one, its settings button.
    if (auto* link = record->card->findChild<QWidget*>("features_card_learn_more"))
      text += " learn:" + key + "=" + geometry(link);
    if (QFrame* settings = record->settings_holder)
      for (auto* button : settings->findChildren<QWidget*>("features_settings_button"))
        if (button->isVisibleTo(win)) text += " settings:" + key + "=" + geometry(button);
    shown.emplace_back(std::make_pair(card_at.y(), card_at.x()), text);
  }
  std::sort(shown.begin(), shown.end());
  for (const auto& [order, text] : shown) line += text;
  // The filter pills.
  if (pills_holder)
    for (auto* pill : pills_holder->findChildren<QWidget*>(QRegularExpression("^features_filter_")))
      line += " filter:" + pill->objectName().mid(16).toStdString() + "=" + geometry(pill);
  core::logging::print_line(line);
}

// ---- the build ----

void build_features_section(MenuBuildContext& ctx) {
  try {
    MenuWindow* win = ctx.popup;
    if (!win) throw std::runtime_error("no menu window");
    auto s = std::make_shared<FeaturesSection>();
    s->win = win;
    install_addon_detail_panel(s);
    s->colors = ctx.colors;
    s->icons = ctx.icons;
    s->kit = ctx.kit;
    s->kit.colors = ctx.colors;
    s->kit._menu_label_font = ctx._menu_label_font;
    s->kit._menu_helper_font = ctx._menu_helper_font;
    s->kit._menu_value_bold_font = ctx._menu_value_bold_font;
    s->_menu_label_font = ctx._menu_label_font;
    const std::string secondary = colour(ctx.colors, "secondary_bg", "#3C3C3C");

    QFrame* frame = ctx.section_frame(FEATURES_KEY);
    auto* col = layout_of<QVBoxLayout>(frame);
    s->frame = frame;
    new StateHolder(frame, s);

    // The metadata: the registry's, else the built-in table.
    try {
      const json m = addons::registry().load_addon_meta();
      s->meta = m.is_object() ? m : json::object();
      s->has_registry = true;
    } catch (const std::exception& e) {
      log().warning(std::string("Add-on registry unavailable: ") + e.what());
      s->meta = BUILTIN_ADDON_META();
      s->has_registry = false;
    } catch (...) {
      s->meta = BUILTIN_ADDON_META();
      s->has_registry = false;
    }
    for (auto& [key, entry] : s->meta.items())
      if (entry.is_object() && !entry.contains("id")) entry["id"] = key;

    s->_addon_title_font = _scaled_font(ctx._menu_value_bold_font, SECTION_FONT_SCALE);
    s->_addon_desc_font = _scaled_font(ctx._menu_label_font, SECTION_FONT_SCALE);
    s->_addon_link_font = _scaled_font(ctx._menu_label_font, SECTION_FONT_SCALE);
    s->_addon_pill_font = _scaled_font(ctx._menu_value_bold_font, SECTION_FONT_SCALE);
    s->_addon_micro_bold_font = _scaled_font(ctx._menu_value_bold_font, MICRO_FONT_SCALE);
    s->card_bg = colour(ctx.colors, "menu_bg", secondary);

    // The filter row: in the sticky header over the canvas when the shell made one.
    QFrame* sticky = ctx.addons_sticky_header;
    s->uses_sticky_header = sticky != nullptr;
    QWidget* row_parent = frame;
    if (sticky) {
      if (!sticky->layout()) layout_of<QVBoxLayout>(sticky);
      clear_layout(sticky->layout());
      for (QWidget* child : sticky->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        dispose_widget(child);
      row_parent = sticky;
    }
    auto* filter_row = plain_frame(row_parent, secondary);
    filter_row->setObjectName("features_filter_row");
    auto* filter_col =
        layout_of<QVBoxLayout>(filter_row, FILTER_PAD_X, FILTER_PAD_Y, FILTER_PAD_X, FILTER_PAD_Y);
    auto* pills = plain_frame(filter_row, secondary);
    pills->setObjectName("features_pills");
    filter_col->addWidget(pills);
    s->filter_row = filter_row;
    s->pills_holder = pills;
    if (sticky)
      sticky->layout()->addWidget(filter_row);
    else
      col->addWidget(filter_row);
    auto* spacer = plain_frame(frame, secondary);
    spacer->setObjectName("features_spacer");
    spacer->setFixedHeight(1);
    col->addWidget(spacer);
    s->spacer = spacer;
    if (sticky && ctx.section_canvas) {
      auto* sizer = new StickySizer(sticky, s, sticky, ctx.section_canvas->viewport());
      sticky->installEventFilter(sizer);
      ctx.section_canvas->viewport()->installEventFilter(sizer);
      filter_row->installEventFilter(sizer);
    }

    // The loading frame.
    auto* loading = plain_frame(frame, secondary);
    loading->setObjectName("features_loading");
    auto* loading_col = layout_of<QVBoxLayout>(loading, 0, LOADING_PAD_Y, 0, LOADING_PAD_Y);
    auto* loading_text = new QLabel(QString::fromUtf8(LOADING_TEXT), loading);
    loading_text->setFont(ctx._menu_label_font);
    set_fg(loading_text, colour(ctx.colors, "secondary_fg", MUTED_DEFAULT));
    loading_col->addWidget(loading_text, 0, Qt::AlignCenter);
    loading->hide();
    col->addWidget(loading);
    s->loading_frame = loading;
    win->_addons_loading_frame = loading;

    // The cards host: 200 px until the section's operations stand.
    auto* host = plain_frame(frame, secondary);
    host->setObjectName("features_cards_host");
    host->setFixedHeight(CARDS_HOST_MIN_HEIGHT);
    col->addWidget(host);
    s->cards_host = host;

    const std::weak_ptr<FeaturesSection> weak = s;
    win->_show_addons_loading = [weak] {
      if (auto x = weak.lock()) x->_show_addons_loading();
    };
    win->_hide_addons_loading = [weak] {
      if (auto x = weak.lock()) x->_hide_addons_loading();
    };
    win->_addon_card_renderers.clear();
    win->_addon_card_widgets.clear();
    install_addons_on_unmap(s);
    host->setMinimumHeight(0);
    host->setMaximumHeight(QWIDGETSIZE_MAX);

    s->_render_addons_pills();
    core::App* a = app();
    const auto sync_spacer = [weak] {
      if (auto x = weak.lock())
        core::guarded("_sync_pills_spacer_height", [&] { x->_sync_pills_spacer_height(); });
    };
    if (!a || !a->after(0, sync_spacer)) sync_spacer();
    const auto render = std::function<void()>([weak] {
      if (auto x = weak.lock()) x->_render_addons_list();
    });
    render();
    ACTIVE_MENU_INDICES()["addons_list_rebuild"] = render;
  } catch (const std::exception& e) {
    log().log_with_trace(core::logging::Level::ERROR, "Failed to build addons section", e.what());
  } catch (...) {
    log().error("Failed to build addons section");
  }
}

void provide_features_members(MenuBuildContext& ctx) {
  ctx._track_quest_activity = [](const std::string& type, const json& data) {
    _track_quest_activity(type, data);
  };
  const QPointer<MenuWindow> win(ctx.popup);
  ctx._scroll_widget_into_view = [win](QWidget* widget, int pad, bool align_top) {
    _scroll_widget_into_view(win, widget, pad, align_top);
  };
}

void register_features_section() {
  SectionEntry entry;
  entry.build = build_features_section;
  entry.provide = provide_features_members;
  register_section(FEATURES_KEY, std::move(entry));
}

namespace testing {
void set_file_dialog(std::function<QString()> dialog) {
  file_dialog_override() = std::move(dialog);
}
}  // namespace testing

}  // namespace menu::sections
