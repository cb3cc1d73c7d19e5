#include "addons/budget_guardrail/panel.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "addons/budget_guardrail/budget_guardrail.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/scheduler.h"

namespace addons::budget_guardrail {

namespace {

QString colour(const json& colors, const char* key, const char* fallback) {
  if (colors.is_object()) {
    auto it = colors.find(key);
    if (it != colors.end() && it->is_string() && !it->get<std::string>().empty())
      return QString::fromStdString(it->get<std::string>());
  }
  return QString::fromLatin1(fallback);
}

QString stored_text(const json& settings, const char* key) {
  if (!settings.is_object()) return {};
  auto it = settings.find(key);
  if (it == settings.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<long long>());
  if (it->is_number()) return QString::fromStdString(it->dump());
  return {};
}

// The one pending write of the four limits: a new change cancels it and starts it again.
struct SaveTimer {
  core::TaskId task = 0;
  bool armed = false;
};

}  // namespace

void render_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  const QString fg = colour(ui.colors, "fg", "#EAEAEA");
  const QString muted = colour(ui.colors, "secondary_fg", "#94A3B8");
  const QString border = colour(ui.colors, "border", "#4A4A4A");
  const QString entry_bg = colour(ui.colors, "secondary_bg", "#2E2E2E");

  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (!layout) {
    layout = new QVBoxLayout(parent);
    layout->setContentsMargins(8, 8, 8, 8);
  }
  auto* panel = new QWidget(parent);
  panel->setObjectName("budget_guardrail_panel");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  layout->addWidget(panel);

  auto* intro =
      new QLabel("Set optional guardrails. Leave a field blank to disable that limit.", panel);
  intro->setWordWrap(true);
  intro->setMinimumWidth(220);
  intro->setStyleSheet(QString("color:%1;").arg(muted));
  column->addWidget(intro);

  const json settings = ui.settings.copy();
  // The entries' texts as last typed: the write takes them from here, so a change made just
  // before the panel goes away is still stored when the timer fires.
  auto texts = std::make_shared<std::vector<std::pair<const char*, std::string>>>();
  auto timer = std::make_shared<SaveTimer>();

  auto write_all = [texts, settings_ref = ui.settings, save = ui.save_settings] {
    settings_ref.update([&](json& s) {
      if (!s.is_object()) return;
      for (const auto& [key, text] : *texts) s[key] = _entry_value(text);
    });
    if (save)
      save();
    else
      settings_ref.save();
  };
  auto restart_timer = [timer, write_all] {
    core::App* app = core::current();
    if (!app) return;
    core::Scheduler& scheduler = app->scheduler();
    if (timer->armed) scheduler.cancel(timer->task);
    timer->armed = true;
    timer->task = scheduler.after(SAVE_DELAY_MS, [timer, write_all] {
      timer->armed = false;
      core::guarded("budget guardrail: save limits", write_all);
    });
  };

  auto group = [&](const char* title, const char* daily_key, const char* monthly_key) {
    auto* heading = new QLabel(title, panel);
    QFont bold = heading->font();
    bold.setPointSize(11);
    bold.setBold(true);
    heading->setFont(bold);
    heading->setStyleSheet(QString("color:%1;").arg(fg));
    column->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    int col = 0;
    for (auto [label_text, key] :
         {std::pair{"Daily", daily_key}, std::pair{"Monthly", monthly_key}}) {
      auto* label = new QLabel(label_text, panel);
      QFont small = label->font();
      small.setPointSize(9);
      label->setFont(small);
      label->setStyleSheet(QString("color:%1;").arg(fg));
      auto* entry = new QLineEdit(stored_text(settings, key), panel);
      entry->setObjectName(QString("budget_entry_%1").arg(key));
      entry->setFixedWidth(entry->fontMetrics().averageCharWidth() * 10 + 12);
      entry->setStyleSheet(QString("QLineEdit{color:%1;background:%2;border:1px solid %3;}")
                               .arg(fg, entry_bg, border));
      const std::size_t slot = texts->size();
      texts->push_back({key, entry->text().toStdString()});
      QObject::connect(entry, &QLineEdit::textEdited, entry,
                       [texts, slot, restart_timer](const QString& text) {
                         (*texts)[slot].second = text.toStdString();
                         restart_timer();
                       });
      grid->addWidget(label, 0, col);
      grid->addWidget(entry, 1, col);
      ++col;
    }
    grid->setColumnStretch(2, 1);
    column->addLayout(grid);
  };

  group("Enhancement limits", BUDGET_DAILY, BUDGET_MONTHLY);
  auto* divider = new QFrame(panel);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QString("background:%1;border:none;").arg(border));
  column->addWidget(divider);
  group("Credit limits", BUDGET_CREDIT_DAILY, BUDGET_CREDIT_MONTHLY);
}

}  // namespace addons::budget_guardrail
