#include "addons/custom_api_key/panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "addons/custom_api_key/chat_client.h"
#include "addons/custom_api_key/config.h"
#include "addons/panel_kit.h"
#include "addons/routing.h"
#include "core/app.h"
#include "core/guarded.h"
#include "platform/secret_store.h"
#include "platform/system.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::custom_api_key {

namespace {

namespace kit = addons::panel_kit;
using velloq::utils::trim;

constexpr const char* PANEL_NAME = "custom_api_key";
constexpr const char* LOCAL_ADDON = "local_llm";
constexpr const char* PROVIDER = "deepseek";
constexpr long long LIMIT_MAX = 5000;
constexpr long long TIMEOUT_MIN = 6;
constexpr long long TIMEOUT_MAX = 90;

constexpr std::array<const char*, 3> ROUTES = {"local", "byok", "cloud"};
constexpr std::array<const char*, 3> ROUTE_LABELS = {"Local LLM", "Custom API Key",
                                                     "Quorlan Cloud"};
constexpr std::array<const char*, 4> COMING_SOON = {"ChatGPT", "Grok", "Gemini", "Claude"};

constexpr const char* SHORT_TEXT_NOTE =
    "Small text means quick text. If this is ON, Quorlan tries Local first for short text. "
    "Bigger text follows your normal routing after the word limit below.";
constexpr const char* TOP_UP_NOTE =
    "DeepSeek tests need account credits. Top up credits/tokens to run Test connection and Test "
    "enhance.";

enum class Tone { success, error, note, info };

struct Colours {
  QString fg, muted, link, card, secondary;
  // Text on the two surfaces whose colours are fixed dark (the provider body and the order
  // menus): the dark theme's text colours, so that it stays readable in the light theme too.
  QString fg_on_dark, muted_on_dark;
};

QString dark_theme_colour(const char* key, const char* fallback) {
  try {
    const auto& dark = velloq::theme::THEMES().at("dark");
    if (const auto it = dark.find(key); it != dark.end()) return QString::fromStdString(it->second);
  } catch (...) {
  }
  return QString::fromUtf8(fallback);
}

Colours colours_of(const PanelUi& ui, QWidget* parent) {
  Colours c;
  c.fg = kit::colour_of(ui.colors, "fg", "#EAEAEA");
  c.muted = kit::colour_of(ui.colors, "secondary_fg", "#CCCCCC");
  c.fg_on_dark = dark_theme_colour("fg", "#EAEAEA");
  c.muted_on_dark = dark_theme_colour("secondary_fg", "#CCCCCC");
  c.link = kit::colour_of(ui.colors, "accent", "#51A2FF");
  c.secondary = kit::colour_of(ui.colors, "secondary_bg", "#3C3C3C");
  if (!ui.card_bg.isEmpty())
    c.card = ui.card_bg;
  else if (parent)
    c.card = parent->palette().color(QPalette::Window).name();
  else
    c.card = c.secondary;
  return c;
}

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

json options_of(const PanelUi& ui, const char* key) {
  json out = json::object();
  core::guarded("own key panel: options", [&] {
    if (ui.get_addon_config) out = ui.get_addon_config(key);
  });
  return out.is_object() ? out : json::object();
}

std::string setting_text(const char* key, const char* fallback) {
  std::string value;
  core::guarded("own key panel: setting", [&] {
    if (core::App* a = core::current()) value = trim(text_of(a->setting(key)));
  });
  return value.empty() ? fallback : value;
}

// A frame that runs an action on a left click anywhere on it (its labels pass their presses on).
class ClickFrame final : public QFrame {
 public:
  using QFrame::QFrame;
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && on_click) {
      on_click();
      event->accept();
      return;
    }
    QFrame::mousePressEvent(event);
  }
};

// Keeps a panel's state alive while the widget it was built into exists.
class PanelKeeper final : public QObject {
 public:
  PanelKeeper(QObject* owner, std::shared_ptr<void> held)
      : QObject(owner), held_(std::move(held)) {}

 private:
  std::shared_ptr<void> held_;
};

// A label that opens an address in the browser on a click.
class LinkLabel final : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent, std::string setting, std::string fallback)
      : QLabel(text, parent), setting_(std::move(setting)), fallback_(std::move(fallback)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    core::guarded("own key panel: link", [&] {
      platform::system().open_url(setting_text(setting_.c_str(), fallback_.c_str()));
    });
    event->accept();
  }

 private:
  std::string setting_;
  std::string fallback_;
};

// Runs `fn` whenever the watched widget is resized.
class ResizeWatch final : public QObject {
 public:
  ResizeWatch(QWidget* watched, std::function<void(int width)> fn)
      : QObject(watched), fn_(std::move(fn)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize)
      if (auto* w = qobject_cast<QWidget*>(watched)) fn_(w->width());
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(int)> fn_;
};

QWidget* row_of(QWidget* parent, QHBoxLayout** row, int spacing = 6) {
  auto* w = new QWidget(parent);
  *row = new QHBoxLayout(w);
  (*row)->setContentsMargins(0, 0, 0, 0);
  (*row)->setSpacing(spacing);
  return w;
}

QString entry_style(const Colours& c) {
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
             "padding: 2px; lineedit-password-character: 42; }")
      .arg(c.secondary, c.fg, QString::fromUtf8(CARD_BORDER));
}

QString button_style(const Colours& c) {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; "
             "padding: 3px 10px; } QPushButton:pressed { background: %3; }")
      .arg(c.secondary, c.fg, QString::fromUtf8(CARD_BORDER));
}

QString check_style(const QString& text_colour) {
  return QStringLiteral("QCheckBox { color: %1; }").arg(text_colour);
}

void fix_chars(QWidget* w, int chars, int extra = 12) {
  w->setFixedWidth(kit::chars_wide(w->font(), chars) + extra);
}

// A success message goes to the record's success toast, every other to its warning toast; the
// program's own toasts stand in for missing ones.
void toast(const PanelUi& ui, bool success, const std::string& message) {
  core::guarded("own key panel: toast", [&] {
    if (success) {
      if (ui.success_toast)
        ui.success_toast(message);
      else
        velloq::ui::toasts::success_toast(message);
    } else {
      if (ui.warn_toast)
        ui.warn_toast(message);
      else
        velloq::ui::toasts::warn_toast(message);
    }
  });
}

// ---- the panel ----

class OwnKeyPanel final : public std::enable_shared_from_this<OwnKeyPanel> {
 public:
  OwnKeyPanel(QWidget* parent, PanelUi ui) : root_(parent), ui_(std::move(ui)) {}

  void build();

 private:
  // ---- building ----
  void build_heading(QVBoxLayout* col);
  void build_routing_card(QVBoxLayout* col);
  void build_short_text_card(QVBoxLayout* col);
  void build_accordion(QVBoxLayout* col);
  void build_coming_soon(QVBoxLayout* col);
  QLabel* wrap_label(QWidget* parent, const QString& text, const QFont& font,
                     const QString& colour);
  QPushButton* button(QWidget* parent, const QString& text, const char* name);
  QLabel* field_label(QWidget* parent, const QString& text);
  QLabel* body_label(QWidget* parent, const QString& text);
  void read_key(const json& options);
  void install_places();

  // ---- the stored values shown ----
  void show_connection(bool connected);
  void set_status(QLabel* line, const std::string& text, Tone tone);
  QString tone_colour(Tone tone, bool on_body) const;

  // ---- actions ----
  void toggle_body();
  void short_text_save();
  std::vector<std::string> slot_routes() const;
  void rewrite_slots(const std::vector<std::string>& order);
  json collect();
  bool keep_stored_key() const { return key_pending_ && !key_typed_; }
  void provider_save(bool from_button, std::function<void(bool saved)> then);
  static void finish_save(const std::weak_ptr<OwnKeyPanel>& weak, const PanelUi& ui,
                          const json& record, std::optional<std::string> stored, bool key_written,
                          bool from_button, const std::function<void(bool)>& then);
  void order_changed();
  void connection_test();
  void enhance_test();
  void start_test(json options, std::function<TestOutcome(const json&)> run);
  void test_done(const TestOutcome& outcome);

  QPointer<QWidget> root_;
  PanelUi ui_;
  Colours c_;
  QFont desc_font_;
  QFont label_font_;

  std::array<QPointer<QComboBox>, 3> slots_;
  QPointer<QCheckBox> short_box_;
  QPointer<QLineEdit> limit_entry_;
  QPointer<QLabel> short_status_;
  QPointer<QPushButton> short_save_;
  QPointer<ClickFrame> header_;
  QPointer<QLabel> caret_;
  QPointer<QLabel> subtitle_;
  QPointer<QFrame> body_;
  QPointer<QLabel> connection_line_;
  QPointer<QLineEdit> key_entry_;
  QPointer<QCheckBox> show_key_;
  QPointer<QLineEdit> model_entry_;
  QPointer<QLineEdit> base_url_entry_;
  QPointer<QLineEdit> timeout_entry_;
  QPointer<QCheckBox> fallback_box_;
  QPointer<QPlainTextEdit> test_text_;
  QPointer<QPushButton> save_, connect_, test_connection_, test_enhance_;
  QPointer<QLabel> status_;
  std::vector<std::pair<std::string, QPointer<QWidget>>> soon_headers_;
  std::array<QPointer<QLabel>, 3> links_;
  std::vector<QPointer<QLabel>> wrapped_;

  long long shown_limit_ = 0;
  bool body_open_ = false;
  bool autosave_busy_ = false;
  bool rewriting_slots_ = false;
  bool key_pending_ = false;
  bool key_typed_ = false;
};

QLabel* OwnKeyPanel::wrap_label(QWidget* parent, const QString& text, const QFont& font,
                                const QString& colour) {
  QLabel* l = kit::wrapping_label(parent, text, font, colour, WRAP_MIN_PX);
  wrapped_.push_back(l);
  return l;
}

QPushButton* OwnKeyPanel::button(QWidget* parent, const QString& text, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFont(desc_font_);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(button_style(c_));
  return b;
}

QLabel* OwnKeyPanel::field_label(QWidget* parent, const QString& text) {
  return kit::label(parent, text, desc_font_, c_.fg);
}

QLabel* OwnKeyPanel::body_label(QWidget* parent, const QString& text) {
  return kit::label(parent, text, desc_font_, c_.fg_on_dark);
}

QString OwnKeyPanel::tone_colour(Tone tone, bool on_body) const {
  switch (tone) {
    case Tone::success:
      return STATUS_SUCCESS;
    case Tone::error:
      return STATUS_ERROR;
    case Tone::note:
      return STATUS_NOTE;
    case Tone::info:
      break;
  }
  return on_body ? c_.muted_on_dark : c_.muted;
}

void OwnKeyPanel::set_status(QLabel* line, const std::string& text, Tone tone) {
  if (!line) return;
  line->setText(QString::fromStdString(text));
  kit::paint_text(line, tone_colour(tone, line == status_.data()));
  kit::debug_status(PANEL_NAME, text);
}

void OwnKeyPanel::show_connection(bool connected) {
  if (subtitle_) {
    subtitle_->setText(connected ? QStringLiteral("Connected")
                                 : QString::fromUtf8("Available \u2022 Click to connect"));
    kit::paint_text(subtitle_, connected ? QString(STATUS_SUCCESS) : c_.muted);
  }
  if (connection_line_) {
    connection_line_->setText(connected ? QStringLiteral("Connection: Connected")
                                        : QStringLiteral("Connection: Not connected"));
    kit::paint_text(connection_line_, connected ? QString(STATUS_SUCCESS) : c_.muted_on_dark);
  }
}

// ---- building ----

void OwnKeyPanel::build() {
  QWidget* parent = root_;
  c_ = colours_of(ui_, parent);
  desc_font_ = ui_.addon_desc_font;
  label_font_ = ui_.menu_label_font;
  kit::paint_background(parent, c_.card);

  auto* col = new QVBoxLayout(parent);
  col->setContentsMargins(6, 6, 6, 10);
  col->setSpacing(8);
  build_heading(col);
  build_routing_card(col);
  build_short_text_card(col);
  build_accordion(col);
  build_coming_soon(col);
  col->addStretch(1);

  // Texts wrap at the panel's width less 24 px, never below 240 px.
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  new ResizeWatch(parent, [weak](int width) {
    auto self = weak.lock();
    if (!self) return;
    const int wrap = std::max(WRAP_MIN_PX, width - WRAP_LESS_PX);
    for (const QPointer<QLabel>& l : self->wrapped_)
      if (l) l->setMaximumWidth(wrap);
  });
  install_places();
}

void OwnKeyPanel::build_heading(QVBoxLayout* col) {
  QWidget* parent = root_;
  col->addWidget(kit::label(parent, "How to set up your Custom API", label_font_, c_.fg));
  col->addWidget(wrap_label(parent,
                            QStringLiteral("Step 1: Choose routing priority.\n"
                                           "Step 2: Connect a provider."),
                            desc_font_, c_.muted));
}

void OwnKeyPanel::build_routing_card(QVBoxLayout* col) {
  QFrame* card = kit::bordered_frame(root_, c_.card, CARD_BORDER);
  card->setObjectName("own_key_routing_card");
  card->setStyleSheet(QStringLiteral("QFrame#own_key_routing_card { background: %1; border: 1px "
                                     "solid %2; }")
                          .arg(c_.card, QString::fromUtf8(CARD_BORDER)));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(8, 6, 8, 8);
  box->setSpacing(4);
  box->addWidget(field_label(card, "Routing order:"));
  const std::vector<std::string> order = routing::_cfg_route_priority(options_of(ui_, ADDON_KEY));
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  for (int i = 0; i < 3; ++i) {
    QHBoxLayout* row = nullptr;
    QWidget* line = row_of(card, &row);
    row->addWidget(kit::label(line, QString::number(i + 1), desc_font_, c_.muted));
    auto* menu = new QComboBox(line);
    menu->setObjectName(QStringLiteral("own_key_slot_%1").arg(i + 1));
    menu->setFont(desc_font_);
    for (const char* label : ROUTE_LABELS) menu->addItem(QString::fromUtf8(label));
    menu->setCurrentText(QString::fromUtf8(route_label(order[static_cast<std::size_t>(i)])));
    menu->setStyleSheet(
        QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid "
                       "%3; padding: 2px 6px; } QComboBox QAbstractItemView { "
                       "background: %1; color: %2; }")
            .arg(QString::fromUtf8(ORDER_MENU_BG), c_.fg_on_dark, QString::fromUtf8(CARD_BORDER)));
    fix_chars(menu, ORDER_MENU_CHARS, 28);
    QObject::connect(menu, &QComboBox::currentIndexChanged, menu, [weak] {
      if (auto self = weak.lock())
        core::guarded("own key panel: order", [&] { self->order_changed(); });
    });
    slots_[static_cast<std::size_t>(i)] = menu;
    row->addWidget(menu);
    row->addStretch(1);
    box->addWidget(line);
  }
  col->addWidget(card);
}

void OwnKeyPanel::build_short_text_card(QVBoxLayout* col) {
  const json own = options_of(ui_, ADDON_KEY);
  const json local = options_of(ui_, LOCAL_ADDON);
  shown_limit_ = _cfg_auto_threshold_words(own);
  const auto above = local.contains("prefer_cloud_above_words")
                         ? velloq::utils::whole_number(local["prefer_cloud_above_words"])
                         : std::nullopt;
  if (above && *above > 0) shown_limit_ = std::clamp<long long>(*above, 0, LIMIT_MAX);

  QFrame* card = kit::bordered_frame(root_, c_.card, CARD_BORDER);
  card->setObjectName("own_key_short_text_card");
  card->setStyleSheet(QStringLiteral("QFrame#own_key_short_text_card { background: %1; border: "
                                     "1px solid %2; }")
                          .arg(c_.card, QString::fromUtf8(CARD_BORDER)));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(8, 6, 8, 8);
  box->setSpacing(4);
  box->addWidget(kit::label(card, "Short text routing", label_font_, c_.fg));
  short_box_ = new QCheckBox(QStringLiteral("For short text, try Local first"), card);
  short_box_->setObjectName("own_key_short_text_box");
  short_box_->setFont(desc_font_);
  short_box_->setStyleSheet(check_style(c_.fg));
  short_box_->setChecked(own.contains("prefer_local_for_short_text") &&
                         velloq::utils::truthy(own["prefer_local_for_short_text"]));
  box->addWidget(short_box_);
  QLabel* note = kit::wrapping_label(card, SHORT_TEXT_NOTE, desc_font_, c_.muted, WRAP_MIN_PX);
  box->addWidget(note);
  // The note re-wraps to the card's width less 12 px.
  const QPointer<QLabel> note_ref = note;
  new ResizeWatch(card, [note_ref](int width) {
    if (note_ref) note_ref->setMaximumWidth(std::max(1, width - NOTE_WRAP_LESS_PX));
  });

  QHBoxLayout* row = nullptr;
  QWidget* line = row_of(card, &row);
  row->addWidget(field_label(line, "Short text limit (words):"));
  limit_entry_ = new QLineEdit(QString::number(shown_limit_), line);
  limit_entry_->setObjectName("own_key_short_text_limit");
  limit_entry_->setFont(desc_font_);
  limit_entry_->setStyleSheet(entry_style(c_));
  fix_chars(limit_entry_, LIMIT_ENTRY_CHARS);
  row->addWidget(limit_entry_);
  short_save_ = button(line, "Save", "own_key_short_text_save");
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  QObject::connect(short_save_, &QPushButton::clicked, short_save_, [weak] {
    if (auto self = weak.lock())
      core::guarded("own key panel: short text save", [&] { self->short_text_save(); });
  });
  row->addWidget(short_save_);
  row->addStretch(1);
  box->addWidget(line);
  short_status_ = kit::label(card, "", desc_font_, c_.muted);
  short_status_->setObjectName("own_key_short_text_status");
  short_status_->setWordWrap(true);
  box->addWidget(short_status_);
  col->addWidget(card);
}

void OwnKeyPanel::build_accordion(QVBoxLayout* col) {
  const json options = options_of(ui_, ADDON_KEY);
  const bool connected = text_of(options.value("connection_state", json())) == "connected";
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();

  header_ = new ClickFrame(root_);
  header_->setObjectName("own_key_deepseek_header");
  header_->setStyleSheet(QStringLiteral("QFrame#own_key_deepseek_header { background: %1; "
                                        "border: 1px solid %2; }")
                             .arg(c_.secondary, QString::fromUtf8(CARD_BORDER)));
  header_->setCursor(Qt::PointingHandCursor);
  header_->on_click = [weak] {
    if (auto self = weak.lock())
      core::guarded("own key panel: accordion", [&] { self->toggle_body(); });
  };
  auto* head = new QHBoxLayout(header_);
  head->setContentsMargins(8, 5, 8, 5);
  head->setSpacing(6);
  caret_ = kit::label(header_, QString::fromUtf8("\u25b8"), desc_font_, c_.fg);
  head->addWidget(caret_);
  head->addWidget(kit::label(header_, "DeepSeek", label_font_, c_.fg));
  subtitle_ = kit::label(header_, "", desc_font_, c_.muted);
  subtitle_->setObjectName("own_key_subtitle");
  head->addWidget(subtitle_);
  head->addStretch(1);
  col->addWidget(header_);

  body_ = new QFrame(root_);
  body_->setObjectName("own_key_deepseek_body");
  body_->setFrameShape(QFrame::NoFrame);
  kit::paint_background(body_, PROVIDER_BODY_BG);
  auto* box = new QVBoxLayout(body_);
  box->setContentsMargins(8, 6, 8, 8);
  box->setSpacing(5);

  connection_line_ = kit::label(body_, "", desc_font_, c_.muted_on_dark);
  connection_line_->setObjectName("own_key_connection_line");
  box->addWidget(connection_line_);

  const auto entry = [&](QWidget* parent, const QString& value, const char* name, int chars) {
    auto* e = new QLineEdit(value, parent);
    e->setObjectName(name);
    e->setFont(desc_font_);
    e->setStyleSheet(entry_style(c_));
    fix_chars(e, chars);
    return e;
  };

  QHBoxLayout* row = nullptr;
  QWidget* line = row_of(body_, &row);
  row->addWidget(body_label(line, "API key:"));
  key_entry_ = entry(line, "", "own_key_api_key", KEY_ENTRY_CHARS);
  key_entry_->setEchoMode(QLineEdit::Password);
  // The entry masks with "*", the character its style sheet names. It reads the character only
  // when its style changes, and under the program's own sheet its sheet is in force only once
  // it is polished: polished now, and told of the change.
  key_entry_->ensurePolished();
  QEvent restyled(QEvent::StyleChange);
  QApplication::sendEvent(key_entry_, &restyled);
  QObject::connect(key_entry_, &QLineEdit::textEdited, key_entry_, [weak] {
    if (auto self = weak.lock()) self->key_typed_ = true;
  });
  row->addWidget(key_entry_);
  show_key_ = new QCheckBox(QStringLiteral("Show"), line);
  show_key_->setObjectName("own_key_show_key");
  show_key_->setFont(desc_font_);
  show_key_->setStyleSheet(check_style(c_.fg_on_dark));
  QObject::connect(show_key_, &QCheckBox::toggled, show_key_, [weak](bool on) {
    auto self = weak.lock();
    if (self && self->key_entry_)
      self->key_entry_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  row->addWidget(show_key_);
  row->addStretch(1);
  box->addWidget(line);

  line = row_of(body_, &row);
  row->addWidget(body_label(line, "Model:"));
  model_entry_ =
      entry(line, QString::fromStdString(_cfg_model(options)), "own_key_model", MODEL_ENTRY_CHARS);
  row->addWidget(model_entry_);
  row->addStretch(1);
  box->addWidget(line);

  line = row_of(body_, &row);
  row->addWidget(body_label(line, "Base URL:"));
  base_url_entry_ = entry(line, QString::fromStdString(_cfg_base_url(options)), "own_key_base_url",
                          BASE_URL_ENTRY_CHARS);
  row->addWidget(base_url_entry_);
  row->addStretch(1);
  box->addWidget(line);

  line = row_of(body_, &row);
  row->addWidget(body_label(line, "Timeout:"));
  timeout_entry_ =
      entry(line, QString::number(_cfg_timeout(options)), "own_key_timeout", TIMEOUT_ENTRY_CHARS);
  row->addWidget(timeout_entry_);
  row->addWidget(body_label(line, "sec"));
  row->addStretch(1);
  box->addWidget(line);

  fallback_box_ = new QCheckBox(QStringLiteral("Allow Quorlan cloud fallback"), body_);
  fallback_box_->setObjectName("own_key_allow_fallback");
  fallback_box_->setFont(desc_font_);
  fallback_box_->setStyleSheet(check_style(c_.fg_on_dark));
  fallback_box_->setChecked(_cfg_allow_cloud_fallback(options));
  box->addWidget(fallback_box_);

  box->addWidget(body_label(body_, "Test enhance text:"));
  test_text_ = new QPlainTextEdit(QString::fromUtf8(TEST_TEXT), body_);
  test_text_->setObjectName("own_key_test_text");
  test_text_->setFont(desc_font_);
  test_text_->setStyleSheet(entry_style(c_));
  test_text_->setFixedHeight(QFontMetrics(desc_font_).lineSpacing() * TEST_TEXT_LINES + 12);
  box->addWidget(test_text_);

  line = row_of(body_, &row);
  save_ = button(line, "Save", "own_key_save");
  connect_ = button(line, "Connect", "own_key_connect");
  test_connection_ = button(line, "Test connection", "own_key_test_connection");
  test_enhance_ = button(line, "Test enhance", "own_key_test_enhance");
  QObject::connect(save_, &QPushButton::clicked, save_, [weak] {
    if (auto self = weak.lock())
      core::guarded("own key panel: save", [&] { self->provider_save(true, {}); });
  });
  for (QPushButton* b : {connect_.data(), test_connection_.data()})
    QObject::connect(b, &QPushButton::clicked, b, [weak] {
      if (auto self = weak.lock())
        core::guarded("own key panel: connection test", [&] { self->connection_test(); });
    });
  QObject::connect(test_enhance_, &QPushButton::clicked, test_enhance_, [weak] {
    if (auto self = weak.lock())
      core::guarded("own key panel: enhance test", [&] { self->enhance_test(); });
  });
  for (QPushButton* b :
       {save_.data(), connect_.data(), test_connection_.data(), test_enhance_.data()})
    row->addWidget(b);
  row->addStretch(1);
  box->addWidget(line);

  status_ = kit::label(body_, "", desc_font_, c_.muted_on_dark);
  status_->setObjectName("own_key_status");
  status_->setWordWrap(true);
  box->addWidget(status_);
  box->addWidget(wrap_label(body_, TOP_UP_NOTE, desc_font_, STATUS_NOTE));

  line = row_of(body_, &row, 14);
  QFont link_font = desc_font_;
  link_font.setUnderline(true);
  const std::array<std::tuple<const char*, const char*, const char*, const char*>, 3> links = {{
      {"Get key", KEY_PAGE_SETTING, DEFAULT_KEY_PAGE, "own_key_link_key"},
      {"Docs", DOCS_PAGE_SETTING, DEFAULT_DOCS_PAGE, "own_key_link_docs"},
      {"Top up", TOP_UP_PAGE_SETTING, DEFAULT_TOP_UP_PAGE, "own_key_link_top_up"},
  }};
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto& [text, setting, fallback, name] = links[i];
    auto* link = new LinkLabel(QString::fromUtf8(text), line, setting, fallback);
    link->setObjectName(name);
    link->setFont(link_font);
    kit::paint_text(link, c_.link);
    links_[i] = link;
    row->addWidget(link);
  }
  row->addStretch(1);
  box->addWidget(line);

  body_->hide();
  col->addWidget(body_);
  show_connection(connected);
  read_key(options);
}

void OwnKeyPanel::build_coming_soon(QVBoxLayout* col) {
  for (const char* name : COMING_SOON) {
    auto* header = new QFrame(root_);
    const QString id = QStringLiteral("own_key_soon_%1").arg(QString::fromUtf8(name).toLower());
    header->setObjectName(id);
    header->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                              .arg(id, c_.secondary, QString::fromUtf8(CARD_BORDER)));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(6);
    row->addWidget(kit::label(header, QString::fromUtf8(name), label_font_, c_.muted));
    row->addWidget(kit::label(header, "SOON", desc_font_, STATUS_NOTE));
    row->addStretch(1);
    soon_headers_.emplace_back(id.toStdString(), header);
    col->addWidget(header);
  }
}

// The key behind the stored reference comes from the keyring on its own thread; the entry is
// filled when it arrives, unless the user has typed meanwhile.
void OwnKeyPanel::read_key(const json& options) {
  const std::string secure = trim(text_of(options.value("api_key_secure", json())));
  const std::string legacy = trim(text_of(options.value("api_key", json())));
  if (secure != KEYRING_REFERENCE) {
    if (key_entry_) key_entry_->setText(QString::fromStdString(_cfg_api_key(options)));
    return;
  }
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  core::App* a = core::current();
  if (!a) return;
  key_pending_ = true;
  core::guarded("own key panel: key read", [&] {
    platform::secret_store().read(
        KEYRING_SERVICE, KEYRING_ENTRY, [a, weak, legacy](platform::SecretRead read) {
          std::string key = read.status == platform::SecretStatus::ok ? trim(read.secret) : "";
          if (key.empty()) key = legacy;
          a->ui_post([weak, key] {
            auto self = weak.lock();
            if (!self || !self->root_) return;
            self->key_pending_ = false;
            if (!self->key_typed_ && self->key_entry_)
              self->key_entry_->setText(QString::fromStdString(key));
          });
        });
  });
}

void OwnKeyPanel::install_places() {
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  kit::debug_places(root_, PANEL_NAME, [weak] {
    kit::NamedWidgets out;
    auto self = weak.lock();
    if (!self) return out;
    const auto add = [&](const char* key, QWidget* w) { out.emplace_back(key, w); };
    add("slot_1", self->slots_[0]);
    add("slot_2", self->slots_[1]);
    add("slot_3", self->slots_[2]);
    add("short_text_box", self->short_box_);
    add("short_text_limit", self->limit_entry_);
    add("short_text_save", self->short_save_);
    add("deepseek_header", self->header_);
    add("api_key", self->key_entry_);
    add("model", self->model_entry_);
    add("base_url", self->base_url_entry_);
    add("timeout", self->timeout_entry_);
    add("allow_fallback", self->fallback_box_);
    add("save", self->save_);
    add("connect", self->connect_);
    add("test_connection", self->test_connection_);
    add("test_enhance", self->test_enhance_);
    for (const auto& [name, w] : self->soon_headers_) out.emplace_back(name, w);
    return out;
  });
}

// ---- actions ----

void OwnKeyPanel::toggle_body() {
  if (!body_ || !caret_) return;
  body_open_ = !body_open_;
  body_->setVisible(body_open_);
  caret_->setText(QString::fromUtf8(body_open_ ? "\u25be" : "\u25b8"));
  kit::places_changed(root_);
}

void OwnKeyPanel::short_text_save() {
  if (!limit_entry_ || !short_box_) return;
  const QString typed = limit_entry_->text().trimmed();
  const std::optional<long long> n =
      typed.isEmpty() ? std::optional<long long>(0) : parse_whole_number(typed);
  if (!n || *n < 0 || *n > SHORT_TEXT_ENTRY_MAX) {
    set_status(short_status_, SHORT_TEXT_RANGE_TEXT, Tone::error);
    return;
  }
  const bool local_first = short_box_->isChecked();
  try {
    if (!ui_.set_addon_config_value) throw std::runtime_error("no option writer");
    ui_.set_addon_config_value(ADDON_KEY, "prefer_local_for_short_text", local_first);
    ui_.set_addon_config_value(ADDON_KEY, "auto_local_words_threshold", *n);
    ui_.set_addon_config_value(LOCAL_ADDON, "prefer_local_for_short_text", local_first);
    ui_.set_addon_config_value(LOCAL_ADDON, "prefer_cloud_above_words", *n);
  } catch (...) {
    set_status(short_status_, SHORT_TEXT_FAILED_TEXT, Tone::error);
    return;
  }
  set_status(short_status_, short_text_saved_text(local_first, *n), Tone::success);
}

std::vector<std::string> OwnKeyPanel::slot_routes() const {
  json labels = json::array();
  for (int i = 0; i < 3; ++i) {
    const QComboBox* menu = slots_[static_cast<std::size_t>(i)];
    labels.push_back(route_of_label(menu ? menu->currentText() : QString(), i + 1));
  }
  return routing::_normalize_priority_list(labels);
}

void OwnKeyPanel::rewrite_slots(const std::vector<std::string>& order) {
  rewriting_slots_ = true;
  for (std::size_t i = 0; i < slots_.size() && i < order.size(); ++i)
    if (slots_[i]) {
      const QSignalBlocker quiet(slots_[i]);
      slots_[i]->setCurrentText(QString::fromUtf8(route_label(order[i])));
    }
  rewriting_slots_ = false;
}

json OwnKeyPanel::collect() {
  const auto number = [](const QLineEdit* e) {
    return e ? parse_whole_number(e->text()) : std::nullopt;
  };
  const long long timeout = std::clamp<long long>(
      number(timeout_entry_).value_or(PANEL_TIMEOUT_FALLBACK_S), TIMEOUT_MIN, TIMEOUT_MAX);
  const long long limit =
      std::clamp<long long>(number(limit_entry_).value_or(shown_limit_), 0, LIMIT_MAX);
  const std::vector<std::string> order = slot_routes();
  const std::string model_typed = model_entry_ ? trim(model_entry_->text().toStdString()) : "";
  json record;
  record["provider"] = PROVIDER;
  record["api_key"] = key_entry_ ? trim(key_entry_->text().toStdString()) : "";
  record["model"] = _cfg_model(json{{"model", model_typed}});
  record["base_url"] = base_url_entry_ ? trim(base_url_entry_->text().toStdString()) : "";
  record["timeout_sec"] = timeout;
  record["allow_cloud_fallback"] = fallback_box_ && fallback_box_->isChecked();
  record["route_priority"] = order;
  record["prefer_local_for_short_text"] = short_box_ && short_box_->isChecked();
  record["auto_local_words_threshold"] = limit;
  record["route_mode"] = order.front() == routing::ROUTE_BYOK ? "byok_priority" : "local_priority";
  return record;
}

void OwnKeyPanel::provider_save(bool from_button, std::function<void(bool saved)> then) {
  rewrite_slots(slot_routes());
  json record = collect();
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  if (keep_stored_key()) {
    // The stored key has not arrived yet: it stays as it is.
    finish_save(weak, ui_, record, std::nullopt, false, from_button, then);
    return;
  }
  const std::string key = text_of(record["api_key"]);
  record["api_key"] = "";
  core::App* a = core::current();
  const PanelUi ui = ui_;
  // The options are written once the keyring has answered, also when the panel is gone by then.
  _secure_key_for_storage(
      key, [a, weak, ui, record, from_button, then](std::optional<std::string> stored) {
        auto done = [weak, ui, record, stored, from_button, then] {
          finish_save(weak, ui, record, stored, true, from_button, then);
        };
        if (a)
          a->ui_post(done);
        else
          done();
      });
}

void OwnKeyPanel::finish_save(const std::weak_ptr<OwnKeyPanel>& weak, const PanelUi& ui,
                              const json& collected, std::optional<std::string> stored,
                              bool key_written, bool from_button,
                              const std::function<void(bool)>& then) {
  bool saved = !key_written || stored.has_value();
  if (saved) {
    try {
      if (!ui.set_addon_config_value) throw std::runtime_error("no option writer");
      for (const auto& [field, value] : collected.items()) {
        if (field == "api_key") {
          if (!key_written) continue;
          ui.set_addon_config_value(ADDON_KEY, "api_key", "");
          ui.set_addon_config_value(ADDON_KEY, "api_key_secure", *stored);
          continue;
        }
        ui.set_addon_config_value(ADDON_KEY, field, value);
      }
      ui.set_addon_config_value(LOCAL_ADDON, "prefer_cloud_above_words",
                                collected["auto_local_words_threshold"]);
      ui.set_addon_config_value(LOCAL_ADDON, "prefer_local_for_short_text",
                                collected["prefer_local_for_short_text"]);
    } catch (...) {
      saved = false;
    }
  }
  const auto self = weak.lock();
  const bool shown = self && self->root_;
  if (!saved) {
    if (shown) self->set_status(self->status_, SAVE_FAILED_TEXT, Tone::error);
    toast(ui, false, SAVE_FAILED_TEXT);
  } else if (from_button) {
    if (shown) {
      self->set_status(self->status_, SAVED_TEXT, Tone::success);
      self->show_connection(false);
    }
    toast(ui, true, SAVED_TEXT);
  }
  if (then) then(saved);
}

void OwnKeyPanel::order_changed() {
  if (rewriting_slots_ || autosave_busy_) return;
  autosave_busy_ = true;
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  provider_save(false, [weak](bool saved) {
    auto self = weak.lock();
    if (saved && self && self->root_)
      self->set_status(self->status_, ORDER_SAVED_TEXT, Tone::success);
  });
  autosave_busy_ = false;
}

void OwnKeyPanel::connection_test() {
  provider_save(false, {});
  json options = collect();
  if (keep_stored_key()) options["api_key_secure"] = KEYRING_REFERENCE;
  set_status(status_, TESTING_CONNECTION_TEXT, Tone::info);
  start_test(std::move(options), [](const json& o) { return run_connection_test(o); });
}

void OwnKeyPanel::enhance_test() {
  provider_save(false, {});
  json options = collect();
  if (keep_stored_key()) options["api_key_secure"] = KEYRING_REFERENCE;
  const std::string text = test_text_ ? trim(test_text_->toPlainText().toStdString()) : "";
  if (text.empty()) {
    set_status(status_, EMPTY_TEST_TEXT, Tone::error);
    toast(ui_, false, EMPTY_TEST_TEXT);
    return;
  }
  set_status(status_, RUNNING_TEST_TEXT, Tone::info);
  start_test(std::move(options), [text](const json& o) { return run_enhance_test(o, text); });
}

void OwnKeyPanel::start_test(json options, std::function<TestOutcome(const json&)> run) {
  core::App* a = core::current();
  const std::weak_ptr<OwnKeyPanel> weak = shared_from_this();
  const bool started = a && a->workers().start("own key panel test", [a, weak, options, run] {
    const TestOutcome outcome = run(options);
    a->ui_post([weak, outcome] {
      auto self = weak.lock();
      // A panel that is gone drops the outcome.
      if (!self || !self->root_) return;
      self->test_done(outcome);
    });
  });
  if (!started) test_done({false, CONNECTION_FAILED_TEXT});
}

void OwnKeyPanel::test_done(const TestOutcome& outcome) {
  set_status(status_, outcome.message, outcome.ok ? Tone::success : Tone::error);
  toast(ui_, outcome.ok, outcome.message);
  core::guarded("own key panel: connection state", [&] {
    if (ui_.set_addon_config_value)
      ui_.set_addon_config_value(ADDON_KEY, "connection_state",
                                 outcome.ok ? "connected" : "not_connected");
  });
  show_connection(outcome.ok);
}

}  // namespace

// ---- the pieces with rules of their own ----

std::optional<long long> parse_whole_number(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    ++i;
  }
  if (i >= t.size()) return std::nullopt;
  long long value = 0;
  bool last_was_digit = false;
  for (; i < t.size(); ++i) {
    const QChar ch = t[i];
    if (ch == '_') {
      if (!last_was_digit || i + 1 >= t.size()) return std::nullopt;
      last_was_digit = false;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (ch.unicode() - '0');
    last_was_digit = true;
  }
  if (!last_was_digit) return std::nullopt;
  return negative ? -value : value;
}

std::string with_thousands(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string short_text_saved_text(bool local_first, long long words) {
  if (!local_first) return "Saved. Normal routing is used for all text.";
  if (words > 0) return "Saved. Local tries text up to " + with_thousands(words) + " words first.";
  return "Saved. Local is always attempted first.";
}

const char* route_label(const std::string& route) {
  for (std::size_t i = 0; i < ROUTES.size(); ++i)
    if (route == ROUTES[i]) return ROUTE_LABELS[i];
  return ROUTE_LABELS[0];
}

std::string route_of_label(const QString& label, int slot) {
  for (std::size_t i = 0; i < ROUTE_LABELS.size(); ++i)
    if (label == QString::fromUtf8(ROUTE_LABELS[i])) return ROUTES[i];
  const int index = std::clamp(slot, 1, 3) - 1;
  return ROUTES[static_cast<std::size_t>(index)];
}

std::string test_preview_text(const std::string& answer) {
  QString text = QString::fromStdString(answer);
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  text.replace('\n', ' ');
  text.replace('\r', ' ');
  text = text.trimmed();
  const std::u32string points = text.toStdU32String();
  if (points.size() > static_cast<std::size_t>(PREVIEW_CHARS))
    text = QString::fromStdU32String(points.substr(0, PREVIEW_CHARS)).trimmed() + "...";
  return "Test OK: " + text.toStdString();
}

TestOutcome run_connection_test(const json& options) {
  try {
    const std::string answer = _chat_complete(options, "ping", "fast");
    if (trim(answer).empty()) return {false, CONNECTION_EMPTY_TEXT};
    return {true, CONNECTION_OK_TEXT};
  } catch (const ChatFailure& failure) {
    if (failure.kind() == ChatFailure::Kind::http) {
      if (failure.status() == 402) return {false, CONNECTION_402_TEXT};
      return {false, "Connection failed (HTTP " + std::to_string(failure.status()) + ")."};
    }
  } catch (...) {
  }
  return {false, CONNECTION_FAILED_TEXT};
}

TestOutcome run_enhance_test(const json& options, const std::string& text) {
  try {
    const std::string answer = _chat_complete(options, text, "fast");
    if (trim(answer).empty()) return {false, TEST_EMPTY_TEXT};
    return {true, test_preview_text(answer)};
  } catch (const ChatFailure& failure) {
    if (failure.kind() == ChatFailure::Kind::http) {
      if (failure.status() == 402) return {false, TEST_402_TEXT};
      return {false, "Test failed (HTTP " + std::to_string(failure.status()) + ")."};
    }
  } catch (...) {
  }
  return {false, TEST_FAILED_TEXT};
}

void render_own_key_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  auto panel = std::make_shared<OwnKeyPanel>(parent, ui);
  // The panel's state lives as long as the widgets it was built into.
  new PanelKeeper(parent, panel);
  panel->build();
}

}  // namespace addons::custom_api_key
