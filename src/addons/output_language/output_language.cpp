#include "addons/output_language/output_language.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "accounts/legal.h"
#include "addons/panel_look.h"
#include "addons/registry.h"
#include "core/guarded.h"
#include "velloq/utils.h"

namespace addons::output_language {

namespace {

namespace look = addons::panel_look;

constexpr const char* HINTS[] = {"force_language", "translate_to", "keep_input_language"};
constexpr int DROPDOWN_CHARS = 18;
constexpr int WARNING_WRAP = 360;
constexpr int WRAP_MARGIN = 16;
constexpr int WRAP_MIN = 220;
constexpr int WRAP_PARENT_MIN = 40;

bool switched_on(const json& settings, const char* key) {
  if (!settings.is_object()) return false;
  const auto it = settings.find("addons");
  if (it == settings.end() || !it->is_object()) return false;
  const auto v = it->find(key);
  return v != it->end() && v->is_boolean() && v->get<bool>();
}

bool blank(const json& value) {
  return !value.is_string() || velloq::utils::trim(value.get<std::string>()).empty();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

json option(const json& options, const char* name) {
  return options.is_object() ? options.value(name, json()) : json();
}

std::string learn_more() {
  return accounts::legal::product_site_url() + "/help#addons";
}

json base_meta(const char* id, const char* title, const char* description, const char* use_case,
               std::vector<std::string> steps) {
  json meta{{"id", id}, {"title", title}, {"description", description}, {"use_case", use_case}};
  meta["category"] = "enhancement";
  meta["icon_key"] = "enhance";
  meta["learn_more"] = learn_more();
  meta["steps"] = steps;
  meta["hidden"] = false;
  return meta;
}

QStringList language_items() {
  QStringList out;
  for (const auto& l : _LANGUAGE_CHOICES()) out << QString::fromStdString(l);
  return out;
}

void select_language(QComboBox* combo, const std::string& language) {
  const int i = combo->findText(QString::fromStdString(language));
  combo->setCurrentIndex(i >= 0 ? i : 0);
}

std::string mode_of_label(const std::string& label) {
  for (const auto& [shown, mode] : _MODE_CHOICES())
    if (shown == label) return mode;
  return "keep";
}

std::string label_of_mode(const std::string& mode) {
  for (const auto& [shown, m] : _MODE_CHOICES())
    if (m == mode) return shown;
  return _MODE_CHOICES().front().first;
}

// Keeps the labels' wrap length at the parent's width minus a margin while the parent is wide
// enough to measure.
class WrapSync final : public QObject {
 public:
  WrapSync(QWidget* parent, std::vector<QPointer<QLabel>> labels)
      : QObject(parent), parent_(parent), labels_(std::move(labels)) {
    parent->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent_ && event->type() == QEvent::Resize) sync();
    return false;
  }
  void sync() {
    core::guarded("wrap sync", [&] {
      if (!parent_ || parent_->width() <= WRAP_PARENT_MIN) return;
      const int wrap = std::max(WRAP_MIN, parent_->width() - WRAP_MARGIN);
      for (const auto& l : labels_)
        if (l) l->setMaximumWidth(wrap);
    });
  }

 private:
  QPointer<QWidget> parent_;
  std::vector<QPointer<QLabel>> labels_;
};

// ---- Output language ----

class OutputLanguageAddon final : public AddonBase<OutputLanguageAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    json meta = base_meta(
        ADDON_KEY, "Output language",
        "Control output language in one place: keep a fixed language or translate into a target "
        "language.",
        "Keep every result in one language or translate polished text to another language.",
        {"Enable Language & Translate on the addon card.",
         "Choose Mode: Keep language or Translate to language.", "Pick the target language.",
         "Enhance text as usual; Quorlan applies the selected language behavior automatically."});
    meta["feature_key"] = ADDON_KEY;
    return meta;
  }

  void apply_ai_payload(json& request, const SettingsRef&, const json& options) override {
    core::guarded("output language hints", [&] {
      json changed = request;
      set_output_language_hints(changed, options);
      request = std::move(changed);
    });
  }

  void on_enabled(const SwitchUi& ui) override {
    core::guarded("output language on_enabled", [&] {
      const json options = ui.get_addon_config ? ui.get_addon_config(ADDON_KEY) : json::object();
      const json stored_mode = option(options, "mode");
      const bool mode_valid =
          stored_mode.is_string() && (lower(stored_mode.get<std::string>()) == "keep" ||
                                      lower(stored_mode.get<std::string>()) == "translate");
      const bool language_set = !blank(option(options, "language"));
      if (!(mode_valid && language_set)) {
        const auto [start_mode, start_language] = _legacy_values(ui.settings.copy());
        const std::string mode = mode_valid ? lower(stored_mode.get<std::string>()) : start_mode;
        const std::string language =
            language_set ? option(options, "language").get<std::string>() : start_language;
        if (ui.set_addon_config_value) {
          ui.set_addon_config_value(ADDON_KEY, "mode", mode);
          ui.set_addon_config_value(ADDON_KEY, "language", language);
        }
      }
      bool changed = false;
      ui.settings.update([&](json& s) {
        for (const char* older : {AUTO_TRANSLATE_KEY, LOCK_KEY}) {
          if (!switched_on(s, older)) continue;
          s["addons"][older] = false;
          changed = true;
        }
      });
      if (changed) {
        if (ui.save_settings)
          ui.save_settings();
        else
          ui.settings.save();
      }
    });
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override;
};

void OutputLanguageAddon::render_settings(QWidget* parent, const PanelUi& ui) {
  const QString bg = look::panel_background(parent, ui);
  QVBoxLayout* box = look::start_panel(parent, ui);
  const QString fg = look::label_colour(ui);
  const QString muted = look::muted_colour(ui);

  box->addWidget(look::text_label(
      parent, QStringLiteral("One unified language control for outputs. Choose a mode, then save."),
      muted, ui.addon_desc_font, bg));

  const json options = ui.get_addon_config ? ui.get_addon_config(ADDON_KEY) : json::object();
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->addWidget(look::text_label(parent, QStringLiteral("Mode"), fg, ui.menu_label_font, bg), 0,
                  0);
  QStringList modes;
  for (const auto& [shown, mode] : _MODE_CHOICES()) modes << QString::fromStdString(shown);
  QComboBox* mode_box = look::read_only_dropdown(parent, modes, DROPDOWN_CHARS);
  mode_box->setObjectName("output_language_mode");
  mode_box->setCurrentText(
      QString::fromStdString(label_of_mode(normalized_mode(option(options, "mode")))));
  grid->addWidget(mode_box, 0, 1, Qt::AlignLeft);
  grid->addWidget(look::text_label(parent, QStringLiteral("Language"), fg, ui.menu_label_font, bg),
                  1, 0);
  QComboBox* language_box = look::read_only_dropdown(parent, language_items(), DROPDOWN_CHARS);
  language_box->setObjectName("output_language_language");
  select_language(language_box, normalized_language(option(options, "language")));
  grid->addWidget(language_box, 1, 1, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  box->addLayout(grid);

  QLabel* preview = look::text_label(parent, QString(), fg, ui.addon_desc_font, bg);
  preview->setObjectName("output_language_preview");
  box->addWidget(preview);
  QLabel* status = look::text_label(parent, QString(), muted, ui.addon_desc_font, bg);
  status->setObjectName("output_language_status");
  box->addWidget(status);

  auto* save = new QPushButton(QStringLiteral("Save language setting"), parent);
  save->setObjectName("output_language_save");
  save->setCursor(Qt::PointingHandCursor);
  save->setFont(ui.menu_label_font);
  save->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: none;"
                                     " border-radius: 6px; padding: 6px 14px; }")
                          .arg(look::theme_colour(ui, "accent_fg", "#FFFFFF"),
                               look::theme_colour(ui, "accent", "#3B82F6")));
  box->addWidget(save, 0, Qt::AlignLeft);
  box->addStretch(1);

  const QPointer<QComboBox> mode_ref(mode_box), language_ref(language_box);
  const QPointer<QLabel> preview_ref(preview), status_ref(status);
  auto refresh_preview = [mode_ref, language_ref, preview_ref] {
    if (!mode_ref || !language_ref || !preview_ref) return;
    preview_ref->setText(
        preview_text(mode_of_label(mode_ref->currentText().toStdString()),
                     normalized_language(language_ref->currentText().toStdString())));
  };
  refresh_preview();
  auto persist = [ui, mode_ref, language_ref, status_ref, refresh_preview] {
    if (!mode_ref || !language_ref) return;
    const bool ok = _persist(ui, mode_ref->currentText().toStdString(),
                             language_ref->currentText().toStdString());
    if (status_ref)
      status_ref->setText(ok ? QStringLiteral("Saved.")
                             : QStringLiteral("Could not save. Try again."));
    refresh_preview();
  };
  // A choice in a drop-down changes its current text, so one signal covers both.
  QObject::connect(mode_box, &QComboBox::currentTextChanged, parent, [persist] { persist(); });
  QObject::connect(language_box, &QComboBox::currentTextChanged, parent, [persist] { persist(); });
  QObject::connect(save, &QPushButton::clicked, parent, [persist] { persist(); });
}

// ---- the two older add-ons ----

struct OlderTexts {
  const char* help;
  const char* tip;
  const char* preview;  // before the language
};

void render_older_panel(QWidget* parent, const PanelUi& ui, const char* key,
                        const OlderTexts& texts) {
  const QString bg = look::panel_background(parent, ui);
  QVBoxLayout* box = look::start_panel(parent, ui);
  const QString fg = look::label_colour(ui);
  const QString muted = look::muted_colour(ui);

  QLabel* help =
      look::text_label(parent, QString::fromUtf8(texts.help), muted, ui.addon_desc_font, bg);
  QLabel* tip =
      look::text_label(parent, QString::fromUtf8(texts.tip), muted, ui.addon_desc_font, bg);
  box->addWidget(help);
  box->addWidget(tip);
  (new WrapSync(parent, {help, tip}))->sync();

  const auto on = [&ui](const char* k) { return ui.is_addon_enabled && ui.is_addon_enabled(k); };
  if (on(LOCK_KEY) && on(AUTO_TRANSLATE_KEY)) {
    QLabel* warning = look::text_label(
        parent,
        QStringLiteral("Both are enabled: Auto Translate currently overrides Language Lock."),
        look::theme_colour(ui, "warn_bg", "#f59e0b"), ui.addon_desc_font, bg);
    warning->setObjectName("language_both_enabled_warning");
    warning->setMaximumWidth(WARNING_WRAP);
    box->addWidget(warning);
  }

  const json options = ui.get_addon_config ? ui.get_addon_config(key) : json::object();
  auto* row = new QHBoxLayout;
  row->addWidget(look::text_label(parent, QStringLiteral("Language"), fg, ui.menu_label_font, bg));
  QComboBox* language_box = look::read_only_dropdown(parent, language_items(), DROPDOWN_CHARS);
  language_box->setObjectName(QString::fromLatin1(key) + "_language");
  select_language(language_box, normalized_language(option(options, "language")));
  row->addWidget(language_box);
  row->addStretch(1);
  box->addLayout(row);

  QLabel* preview = look::text_label(parent, QString(), fg, ui.addon_desc_font, bg);
  preview->setObjectName(QString::fromLatin1(key) + "_preview");
  box->addWidget(preview);
  box->addStretch(1);

  const QPointer<QLabel> preview_ref(preview);
  const std::string prefix = texts.preview;
  auto refresh_preview = [preview_ref, prefix](const QString& chosen) {
    if (!preview_ref) return;
    preview_ref->setText(
        QString::fromStdString(prefix + normalized_language(chosen.toStdString()) + "."));
  };
  refresh_preview(language_box->currentText());
  const SetAddonConfigValueFn set = ui.set_addon_config_value;
  const std::string k = key;
  QObject::connect(language_box, &QComboBox::currentTextChanged, parent,
                   [set, k, refresh_preview](const QString& chosen) {
                     core::guarded("language option", [&] {
                       if (set) set(k, "language", velloq::utils::trim(chosen.toStdString()));
                     });
                     refresh_preview(chosen);
                   });
}

// Stores English when the add-on has no language yet.
void default_language_on_enable(const SwitchUi& ui, const char* key) {
  core::guarded("language on_enabled", [&] {
    if (!ui.get_addon_config || !ui.set_addon_config_value) return;
    if (blank(option(ui.get_addon_config(key), "language")))
      ui.set_addon_config_value(key, "language", DEFAULT_LANGUAGE);
  });
}

class LanguageLockAddon final : public AddonBase<LanguageLockAddon> {
 public:
  std::string key() const override { return LOCK_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return base_meta(
        LOCK_KEY, "Language Lock",
        "Tell Quorlan to always rewrite in one language, so it does not switch languages by "
        "mistake.",
        "Use case: Keep every result in one language, like English or Spanish.",
        {"Enable Language Lock on the addon card.",
         "Open Settings and select the language you want all results to stay in.",
         "Enhance text normally; outputs are forced to the selected language.",
         "If you also enable Auto Translate, translation rules take priority."});
  }
  void apply_ai_payload(json& request, const SettingsRef& settings, const json& options) override {
    core::guarded("language lock hint", [&] {
      if (!request.is_object()) return;
      const json s = settings.copy();
      if (switched_on(s, ADDON_KEY) || switched_on(s, AUTO_TRANSLATE_KEY)) return;
      request["force_language"] = normalized_language(option(options, "language"));
    });
  }
  void on_enabled(const SwitchUi& ui) override { default_language_on_enable(ui, LOCK_KEY); }
  void render_settings(QWidget* parent, const PanelUi& ui) override {
    render_older_panel(parent, ui, LOCK_KEY,
                       {"Keep outputs in one language. Auto-saves on change.",
                        "If Auto Translate is enabled, translation takes priority over Language "
                        "Lock.",
                        "Preview: output will be kept in "});
  }
};

class AutoTranslateAddon final : public AddonBase<AutoTranslateAddon> {
 public:
  std::string key() const override { return AUTO_TRANSLATE_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    return base_meta(
        AUTO_TRANSLATE_KEY, "Auto Translate",
        "This addon fixes your sentence first, then turns that better version into another "
        "language, so the final result sounds clearer and more natural.",
        "Use case: Write once, then send a cleaner version in another language.",
        {"Enable Auto Translate on the addon card.",
         "Open Settings and choose your target language.",
         "Enhance text as usual; Quorlan first improves the text, then translates the improved "
         "version.",
         "Change the target language anytime from Settings."});
  }
  void apply_ai_payload(json& request, const SettingsRef& settings, const json& options) override {
    core::guarded("auto translate hint", [&] {
      if (!request.is_object()) return;
      if (switched_on(settings.copy(), ADDON_KEY)) return;
      request.erase("force_language");
      request["translate_to"] = normalized_language(option(options, "language"));
    });
  }
  void on_enabled(const SwitchUi& ui) override {
    default_language_on_enable(ui, AUTO_TRANSLATE_KEY);
  }
  void render_settings(QWidget* parent, const PanelUi& ui) override {
    render_older_panel(parent, ui, AUTO_TRANSLATE_KEY,
                       {"Enhance first, then translate to your target language. Auto-saves on "
                        "change.",
                        "Tip: Use this when you want a polished version in another language.",
                        "Preview: output will be translated to "});
  }
};

}  // namespace

const std::vector<std::string>& _LANGUAGE_CHOICES() {
  static const std::vector<std::string> choices{"English",
                                                "Spanish",
                                                "Portuguese",
                                                "French",
                                                "German",
                                                "Italian",
                                                "Dutch",
                                                "Polish",
                                                "Russian",
                                                "Arabic",
                                                "Hindi",
                                                "Japanese",
                                                "Korean",
                                                "Chinese (Simplified)",
                                                "Chinese (Traditional)"};
  return choices;
}

const std::vector<std::pair<std::string, std::string>>& _MODE_CHOICES() {
  static const std::vector<std::pair<std::string, std::string>> choices{{"Keep language", "keep"},
                                                                        {"Translate", "translate"}};
  return choices;
}

std::string normalized_mode(const json& value) {
  const std::string mode = value.is_string() ? lower(value.get<std::string>()) : std::string();
  return mode == "translate" ? "translate" : "keep";
}

std::string normalized_language(const json& value) {
  if (blank(value)) return DEFAULT_LANGUAGE;
  return velloq::utils::trim(value.get<std::string>());
}

void set_output_language_hints(json& request, const json& options) {
  if (!request.is_object()) return;
  const std::string mode = normalized_mode(option(options, "mode"));
  const std::string language = normalized_language(option(options, "language"));
  for (const char* hint : HINTS) request.erase(hint);
  if (mode == "translate")
    request["translate_to"] = language;
  else
    request["keep_input_language"] = true;
}

std::pair<std::string, std::string> _legacy_values(const json& settings) {
  if (switched_on(settings, AUTO_TRANSLATE_KEY))
    return {"translate", normalized_language(
                             option(_get_addon_config(settings, AUTO_TRANSLATE_KEY), "language"))};
  if (switched_on(settings, LOCK_KEY))
    return {"keep", normalized_language(option(_get_addon_config(settings, LOCK_KEY), "language"))};
  return {"keep", DEFAULT_LANGUAGE};
}

bool _persist(const PanelUi& ui, const std::string& mode_label, const std::string& language) {
  try {
    const std::string mode = mode_of_label(mode_label);
    const std::string lang = normalized_language(json(language));
    if (!ui.set_addon_config_value) return false;
    ui.set_addon_config_value(ADDON_KEY, "mode", mode);
    ui.set_addon_config_value(ADDON_KEY, "language", lang);
    bool changed = false;
    ui.settings.update([&](json& s) {
      json& options = s["addons_config"][ADDON_KEY];
      if (!options.is_object()) options = json::object();
      options["mode"] = mode;
      options["language"] = lang;
      for (const char* older : {AUTO_TRANSLATE_KEY, LOCK_KEY}) {
        if (switched_on(s, older)) {
          s["addons"][older] = false;
          changed = true;
        }
        json& cfg = s["addons_config"][older];
        if (!cfg.is_object()) {
          if (cfg.is_null()) s["addons_config"].erase(older);
          continue;
        }
        const bool enabled_flag =
            cfg.contains("enabled") && cfg["enabled"].is_boolean() && cfg["enabled"].get<bool>();
        if (cfg.contains("language") || enabled_flag) {
          cfg.erase("language");
          cfg["enabled"] = false;
          changed = true;
        }
      }
    });
    if (changed && ui.save_settings) ui.save_settings();
    // The enhancement core reads the application's live settings, which the calls above
    // changed; one more save makes the file match them.
    if (ui.save_settings)
      ui.save_settings();
    else
      ui.settings.save();
    return true;
  } catch (...) {
    return false;
  }
}

QString preview_text(const std::string& mode, const std::string& language) {
  if (mode == "translate")
    return QStringLiteral("Preview: output will be translated to %1.")
        .arg(QString::fromStdString(language));
  return QStringLiteral("Preview: output will stay in the detected input language.");
}

std::shared_ptr<Addon> load_language_translation() {
  return std::make_shared<OutputLanguageAddon>();
}
std::shared_ptr<Addon> load_force_enhance_language() {
  return std::make_shared<LanguageLockAddon>();
}
std::shared_ptr<Addon> load_translate_while_enhancing() {
  return std::make_shared<AutoTranslateAddon>();
}

}  // namespace addons::output_language
