#include "onboarding/steps.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <atomic>

#include "accounts/legal.h"
#include "core/app.h"
#include "core/guarded.h"
#include "menu/sections/addon_controls.h"
#include "onboarding/media.h"
#include "onboarding/presets.h"
#include "onboarding/setup_step.h"
#include "onboarding/state.h"
#include "onboarding/step_kit.h"
#include "onboarding/tour_steps.h"
#include "onboarding/wheel.h"
#include "velloq/fonts.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

using json = nlohmann::ordered_json;

constexpr int CARDS_INSET = 100;
constexpr int CARDS_GAP = 6;
constexpr int CARD_SIDE = 12;
constexpr int CARD_TEXT_WRAP = 320;
constexpr int NOTICE_WRAP = 720;
constexpr int READER_PAD_X = 18;
constexpr int READER_PAD_Y = 14;
constexpr int READER_SCROLLBAR_WIDTH = 14;
constexpr const char* DOCUMENTS[] = {"terms", "privacy"};

void label_colours(QLabel* l, const std::string& fg) {
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(q(fg)));
}

QLabel* text_label(QWidget* parent, const std::string& text, int points, bool bold,
                   const std::string& fg) {
  auto* l = new QLabel(q(text), parent);
  l->setFont(velloq::fonts::window_font(points, bold));
  label_colours(l, fg);
  return l;
}

std::atomic<std::uint64_t>& legal_generations() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

// The reader keeps the wheel: whole notches scroll three lines, other deltas by the delta rule,
// and the body underneath does not move.
class ReaderWheel final : public QObject {
 public:
  ReaderWheel(QTextEdit* reader) : QObject(reader), reader_(reader) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    if (!reader_) return true;
    core::guarded("reader wheel", [&] {
      auto* e = static_cast<QWheelEvent*>(event);
      const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
      QScrollBar* sb = reader_->verticalScrollBar();
      const int line = reader_->fontMetrics().lineSpacing() + 9;
      sb->setValue(std::clamp(sb->value() + wheel_scroll_units(delta, READER_NOTCH_UNITS) * line, 0,
                              sb->maximum()));
    });
    return true;
  }

 private:
  QPointer<QTextEdit> reader_;
};

QString reader_scrollbar_style(const velloq::theme::ColorMap& c) {
  const std::string accent = colour_of(c, "accent", "#4A9EFF");
  const std::string active = colour_of(c, "button_hover_bg", accent.c_str());
  return QString(
             "QScrollBar:vertical { background: %1; border: 1px solid %1; width: %4px; margin: "
             "14px 0 14px 0; }"
             "QScrollBar::handle:vertical { background: %2; min-height: 20px; border: none; }"
             "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { "
             "background: %3; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background: %2; "
             "height: 14px; subcontrol-origin: margin; border: none; }"
             "QScrollBar::add-line:vertical { subcontrol-position: bottom; }"
             "QScrollBar::sub-line:vertical { subcontrol-position: top; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
      .arg(READER_TROUGH, q(accent), q(active))
      .arg(READER_SCROLLBAR_WIDTH);
}

// The reader's text: plain text only (the live page is never rendered as markup), with 2 px above
// and 7 px below each line.
void set_reader_text(QTextEdit* reader, const std::string& text) {
  reader->setPlainText(q(text));
  QTextCursor cursor(reader->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat f;
  f.setTopMargin(2);
  f.setBottomMargin(7);
  cursor.mergeBlockFormat(f);
  reader->verticalScrollBar()->setValue(0);
}

void switch_colours(GuideWindow& g) {
  const std::string accent = colour_of(g.colors, "accent", "#4A9EFF");
  const std::string hover = colour_of(g.colors, "button_hover_bg", accent.c_str());
  const std::string menu_bg = colour_of(g.colors, "menu_bg", "#2A2A2A");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  const std::string hover_bg = colour_of(g.colors, "hover_bg", menu_bg.c_str());
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  for (auto [button, doc] : {std::pair{g.legal_terms_button.data(), "terms"},
                             std::pair{g.legal_privacy_button.data(), "privacy"}}) {
    if (!button) continue;
    const bool on = g.legal.selected == doc;
    button->setProperty("qz_selected", on);
    button->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; "
                                  "padding: 5px 14px; } QPushButton:pressed { background: %3; "
                                  "color: %4; }")
                              .arg(q(on ? accent : menu_bg), q(on ? ON_ACCENT_FG : sfg),
                                   q(on ? hover : hover_bg), q(on ? ON_ACCENT_FG : fg)));
  }
}

void start_legal_loads(GuideWindow& g) {
  core::App* a = core::current();
  if (!a) return;
  const std::uint64_t generation = g.legal.generation;
  for (const char* doc : DOCUMENTS) {
    const std::string document = doc;
    a->workers().start("guide.legal." + document, [a, generation, document] {
      json result = json::object();
      try {
        result = accounts::legal::_load_legal_document(document);
      } catch (...) {
        result = json{{"source", "offline"}, {"version", ""}, {"html", ""}};
      }
      a->ui_post([generation, document, result] {
        GuideWindow* guide = guide_state().ONBOARDING_WINDOW.data();
        if (!guide || guide->legal.generation != generation) return;
        core::guarded("apply legal document",
                      [&] { guide->_apply_legal_document(document, result); });
      });
    });
  }
}

void render_welcome(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Welcome to Quorlan",
                    "Write faster, clearer, and with less effort. This setup takes only a few "
                    "minutes.");
  if (QWidget* image = _placeholder(page, "onboarding_step1_welcome.jpg", g.media, g.colors)) {
    col->addWidget(image);
    col->addSpacing(STEP_IMAGE_BOX_BELOW);
  }
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  const std::string sbg = colour_of(g.colors, "secondary_bg", "#3C3C3C");
  const std::string accent = colour_of(g.colors, "accent", "#4A9EFF");
  const std::string border = colour_of(g.colors, "border", "#4A4A4A");
  col->addSpacing(8);
  auto* choose = text_label(page, "Choose how you want to begin:", 11, true, fg);
  choose->setAlignment(Qt::AlignHCenter);
  col->addWidget(choose);
  col->addSpacing(12);

  auto* cards = new QWidget(page);
  auto* grid = new QGridLayout(cards);
  grid->setContentsMargins(CARDS_INSET, 0, CARDS_INSET, 0);
  grid->setHorizontalSpacing(CARDS_GAP);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  const QPointer<GuideWindow> self(&g);
  struct Card {
    const char* name;
    int border_px;
    std::string border_colour;
    const char* title;
    const char* text;
    const char* button;
    std::function<void()> action;
  };
  const Card welcome_cards[] = {
      {"onboarding_quick_card", 2, accent, "Quick Setup (Recommended)",
       "Best for immediate use. We apply safe defaults: dark theme, shortcut map on, and full "
       "toolbar.",
       "Choose Quick Setup",
       [self] {
         if (self) _set_quick(*self);
       }},
      {"onboarding_custom_card", 1, border, "Customize Step by Step",
       "Best for control. You choose each preference manually across all setup steps before "
       "finishing.",
       "Choose Custom Setup",
       [self] {
         if (self) _set_full(*self);
       }},
  };
  int column_index = 0;
  for (const Card& c : welcome_cards) {
    auto* card = new QFrame(cards);
    card->setObjectName(c.name);
    card->setStyleSheet(QString("#%1 { background: %2; border: %3px solid %4; }")
                            .arg(c.name, q(sbg))
                            .arg(c.border_px)
                            .arg(q(c.border_colour)));
    auto* cc = new QVBoxLayout(card);
    cc->setContentsMargins(CARD_SIDE, 10, CARD_SIDE, 12);
    cc->setSpacing(0);
    cc->addWidget(text_label(card, c.title, 11, true, fg));
    cc->addSpacing(4);
    auto* text = text_label(card, c.text, 9, false, sfg);
    text->setWordWrap(true);
    text->setMaximumWidth(CARD_TEXT_WRAP);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cc->addWidget(text);
    cc->addSpacing(10);
    auto* button = flat_button(card, c.button, accent, ON_ACCENT_FG,
                               colour_of(g.colors, "button_hover_bg", accent.c_str()), ON_ACCENT_FG,
                               12, 8, velloq::fonts::window_font(10, true));
    button->setObjectName(QString(c.name) + "_button");
    const std::function<void()> action = c.action;
    QObject::connect(button, &QPushButton::clicked, button,
                     [action] { core::guarded("welcome choice", action); });
    cc->addWidget(button, 0, Qt::AlignLeft);
    cc->addStretch(1);
    grid->addWidget(card, 0, column_index++);
  }
  col->addWidget(cards);
  col->addStretch(1);
}

void render_terms(GuideWindow& g, QWidget* page, QVBoxLayout* col) {
  g._set_step_intro("Terms & Privacy",
                    "Why we ask this: we need your permission to run AI features safely and "
                    "transparently. Please review both documents before continuing.");
  g.legal = LegalState{};
  g.legal.generation = ++legal_generations();

  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sfg = colour_of(g.colors, "secondary_fg", "#B0B0B0");
  const std::string accent = colour_of(g.colors, "accent", "#4A9EFF");
  const std::string menu_bg = colour_of(g.colors, "menu_bg", "#2A2A2A");
  col->addSpacing(4);
  auto* panel = new QWidget(page);
  panel->setObjectName("onboarding_legal_panel");
  panel->setFixedHeight(LEGAL_PANEL_HEIGHT);
  auto* pc = new QVBoxLayout(panel);
  pc->setContentsMargins(0, 0, 0, 0);
  pc->setSpacing(0);

  // The document switch.
  auto* switch_row = new QWidget(panel);
  auto* sr = new QHBoxLayout(switch_row);
  sr->setContentsMargins(0, 0, 0, 0);
  sr->setSpacing(5);
  const QPointer<GuideWindow> self(&g);
  const QFont sf = velloq::fonts::window_font(9, true);
  g.legal_terms_button = flat_button(switch_row, "Terms of Service", accent, ON_ACCENT_FG, accent,
                                     ON_ACCENT_FG, 14, 5, sf);
  g.legal_terms_button->setObjectName("onboarding_legal_terms");
  g.legal_privacy_button =
      flat_button(switch_row, "Privacy Policy", menu_bg, sfg, menu_bg, fg, 14, 5, sf);
  g.legal_privacy_button->setObjectName("onboarding_legal_privacy");
  QObject::connect(g.legal_terms_button, &QPushButton::clicked, g.legal_terms_button, [self] {
    if (self) core::guarded("show terms", [&] { self->_show_legal_document("terms"); });
  });
  QObject::connect(g.legal_privacy_button, &QPushButton::clicked, g.legal_privacy_button, [self] {
    if (self) core::guarded("show privacy", [&] { self->_show_legal_document("privacy"); });
  });
  sr->addWidget(g.legal_terms_button);
  sr->addWidget(g.legal_privacy_button);
  sr->addStretch(1);
  pc->addWidget(switch_row);

  // The notice, shown only while a reconfirmation is required.
  auto* notice_row = new QWidget(panel);
  notice_row->setObjectName("onboarding_legal_notice_row");
  auto* nr = new QVBoxLayout(notice_row);
  nr->setContentsMargins(0, 4, 0, 0);
  auto* notice = text_label(notice_row, RECONFIRM_NOTICE, 9, false, NOTICE_FG);
  notice->setObjectName("onboarding_legal_notice");
  notice->setWordWrap(true);
  notice->setMaximumWidth(NOTICE_WRAP);
  notice->setAlignment(Qt::AlignLeft);
  nr->addWidget(notice);
  notice_row->hide();
  pc->addWidget(notice_row);
  g.legal_notice_row = notice_row;
  g.legal_notice = notice;

  // The reader: a light surface whatever the theme.
  auto* frame = new QFrame(panel);
  frame->setObjectName("onboarding_legal_reader_frame");
  frame->setStyleSheet(QString("#onboarding_legal_reader_frame { background: %1; border: 1px "
                               "solid %2; }")
                           .arg(READER_BG, READER_BORDER));
  frame->setProperty("qz_own_wheel", true);
  auto* fr = new QVBoxLayout(frame);
  fr->setContentsMargins(1, 1, 1, 1);
  auto* reader = new QTextEdit(frame);
  reader->setObjectName("onboarding_legal_reader");
  reader->setReadOnly(true);
  reader->setAcceptRichText(false);
  reader->setLineWrapMode(QTextEdit::WidgetWidth);
  reader->setFrameShape(QFrame::NoFrame);
  reader->setFont(velloq::fonts::window_font(10));
  reader->setStyleSheet(QString("QTextEdit { background: %1; color: %2; border: none; padding: "
                                "%3px %4px; }")
                            .arg(READER_BG, READER_FG)
                            .arg(READER_PAD_Y)
                            .arg(READER_PAD_X));
  reader->verticalScrollBar()->setStyleSheet(reader_scrollbar_style(g.colors));
  velloq::theme::set_widget_style(reader->verticalScrollBar(),
                                  "OnboardingLegal.Vertical.TScrollbar");
  reader->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const QFontMetrics fm(reader->font());
  reader->setMinimumSize(0, 0);
  reader->resize(80 * fm.averageCharWidth(), 12 * fm.lineSpacing());
  reader->viewport()->installEventFilter(new ReaderWheel(reader));
  set_reader_text(reader, "Loading Terms of Service...");
  fr->addWidget(reader);
  pc->addSpacing(2);
  pc->addWidget(frame, 1);
  g.legal_reader = reader;

  auto* status = text_label(panel, "Terms of Service: Loading...", 9, false, sfg);
  status->setObjectName("onboarding_legal_status");
  pc->addSpacing(4);
  pc->addWidget(status);
  g.legal_status = status;

  auto* box = new QCheckBox(ACCEPT_BOX_TEXT, panel);
  box->setObjectName("onboarding_legal_accept");
  box->setFont(velloq::fonts::window_font(10, true));
  box->setCursor(Qt::PointingHandCursor);
  box->setStyleSheet(QString("QCheckBox { background: %1; color: %2; border: 1px solid %3; "
                             "padding: 9px 14px; } QCheckBox::indicator { width: 13px; height: "
                             "13px; border: 1px solid %3; background: %1; }"
                             " QCheckBox::indicator:checked { background: %3; }")
                         .arg(q(menu_bg), q(fg), q(accent)));
  box->setChecked(g.tos_accepted);
  QObject::connect(box, &QCheckBox::toggled, box, [self](bool on) {
    if (!self) return;
    // Ticking changes the window's flag only; a ticked box meets a pending reconfirmation.
    self->tos_accepted = on;
    if (on) self->legal.reconfirmation_required = false;
  });
  pc->addSpacing(7);
  pc->addWidget(box);
  g.legal_box = box;

  col->addWidget(panel);
  col->addSpacing(8);
  col->addStretch(1);
  switch_colours(g);
  start_legal_loads(g);
}

}  // namespace

std::string capitalised(const std::string& key) {
  std::string out = key;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

void render_step_content(GuideWindow& guide, QWidget* page, QVBoxLayout* column, int n) {
  if (n == 1)
    render_welcome(guide, page, column);
  else if (n == 2)
    render_terms(guide, page, column);
  else if (n == 3)
    render_setup_step(guide, page, column);
  else if (n == 4)
    render_playground_step(guide, page, column);
  else if (n == 5)
    render_areas_step(guide, page, column);
  else
    render_ready_step(guide, page, column);
}

void _set_quick(GuideWindow& guide) {
  const QPointer<GuideWindow> self(&guide);
  core::App* a = core::current();
  core::guarded("quick setup choice", [a] {
    if (!a) return;
    a->set_setting("onboarding_quick_mode", true);
  });
  // The consent question of an add-on's switch is asked over the guide (over nothing once the
  // guide has gone meanwhile).
  _onboarding_apply_quick_setup([self](const QString& title, const QString& message) {
    return menu::sections::_styled_ask(self.data(), title, message);
  });
  core::guarded("quick setup menu refresh", [] { _refresh_shortcuts_menu_live(); });
  core::guarded("quick setup toast", [] { velloq::ui::toasts::success_toast(QUICK_SETUP_TOAST); });
  if (self) self->go_to_step(2);
}

void _set_full(GuideWindow& guide) {
  const QPointer<GuideWindow> self(&guide);
  core::guarded("custom setup choice", [] {
    if (core::App* a = core::current()) a->set_setting("onboarding_quick_mode", false);
  });
  _onboarding_apply_customize_setup();
  if (self) self->go_to_step(2);
}

void GuideWindow::_apply_legal_document(const std::string& document, const json& result) {
  if (document != "terms" && document != "privacy") return;
  const json r = result.is_object() ? result : json::object();
  const auto text_of = [&](const char* key) {
    const json v = r.value(key, json(""));
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  std::string source = velloq::utils::lower_trimmed(text_of("source"));
  if (source.empty()) source = "offline";
  std::string version = velloq::utils::trim(text_of("version"));
  if (version.empty()) version = "unknown";
  std::string text;
  core::guarded("legal text",
                [&] { text = accounts::legal::_legal_html_to_text(text_of("html")); });
  if (velloq::utils::trim(text).empty()) text = LEGAL_UNAVAILABLE;
  legal.content[document] =
      LegalContent{text, source, source == "live" ? "Live" : "Offline Copy", version};
  legal.loaded[document] = LoadedDocument{source, version};
  if (legal.selected == document) _show_legal_document(document);

  const auto stored = [&](const char* key) {
    const json map = _onboarding_state_get(key, json::object());
    if (!map.is_object()) return std::string();
    const json v = map.value(document, json(""));
    return v.is_string() ? velloq::utils::trim(v.get<std::string>()) : std::string();
  };
  const std::string accepted_source =
      velloq::utils::to_lower_ascii(stored("onboarding_legal_accepted_sources"));
  const std::string accepted_version = stored("onboarding_legal_accepted_versions");
  if (source == "live" && accepted_source == "offline" && !accepted_version.empty() &&
      accepted_version != version) {
    legal.reconfirmation_required = true;
    tos_accepted = false;
    if (legal_box) {
      const QSignalBlocker quiet(legal_box);
      legal_box->setChecked(false);
    }
    core::guarded("legal reconfirmation", [&] {
      _onboarding_state_set("onboarding_tos_accepted", false);
      core::App* a = core::current();
      if (!a) return;
      a->with_settings([&](json& s) {
        s["tos_update_required"] = true;
        const json cur = s.value("tos_current_version", json(""));
        const std::string current =
            cur.is_string() ? velloq::utils::trim(cur.get<std::string>()) : std::string();
        s["tos_pending_version"] = current.empty() ? version : current;
      });
      a->save_settings();
    });
  }
  if (legal_notice_row) legal_notice_row->setVisible(legal.reconfirmation_required);
}

void GuideWindow::_show_legal_document(const std::string& document) {
  if (document != "terms" && document != "privacy") return;
  legal.selected = document;
  const std::string name = capitalised(document);
  if (const auto it = legal.content.find(document); it != legal.content.end()) {
    if (legal_reader) set_reader_text(legal_reader, it->second.text);
    if (legal_status) {
      legal_status->setText(q(name + ": " + it->second.label + " | Version " + it->second.version));
      label_colours(legal_status, it->second.source == "live" ? LIVE_STATUS_FG : OFFLINE_STATUS_FG);
    }
  } else {
    if (legal_reader) set_reader_text(legal_reader, "Loading " + name + "...");
    if (legal_status) {
      legal_status->setText(q(name + ": Loading..."));
      label_colours(legal_status, colour_of(colors, "secondary_fg", "#B0B0B0"));
    }
  }
  switch_colours(*this);
}

}  // namespace onboarding
