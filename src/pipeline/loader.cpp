#include "pipeline/loader.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <stdexcept>

#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/fonts.h"
#include "velloq/geometry.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace pipeline::loader {

namespace {

constexpr int INNER_MARGIN = 14;
constexpr int SPINNER_SIZE = 28;
constexpr int LABEL_GAP = 12;
// The arc's bounding box inside the spinner canvas, from (3, 3) to (25, 25).
constexpr int ARC_BOX_FROM = 3;
constexpr int ARC_BOX_TO = 25;
constexpr int ARC_SPAN_DEG = 270;
constexpr int ARC_LINE_WIDTH = 3;
// A toolbar at or beyond this on either axis is parked off-screen, not placed by the user.
constexpr int PARKED_LIMIT = -5000;
constexpr const char* LABEL_TEXT = "Enhancing...";
constexpr const char* WINDOW_TITLE = "Quorlan";

std::string color(std::initializer_list<const char*> keys, const char* fallback) {
  const auto& colors = velloq::theme::get_colors();
  for (const char* k : keys) {
    auto it = colors.find(k);
    if (it != colors.end() && !it->second.empty()) return it->second;
  }
  return fallback;
}

// Halves rounded down, also for negative values.
int floor_half(int v) {
  return static_cast<int>(std::floor(v / 2.0));
}

// The first setting of `keys` that reads as a whole number other than zero; 0 when none does.
std::int64_t first_position_setting(const nlohmann::ordered_json& settings,
                                    std::initializer_list<const char*> keys) {
  if (!settings.is_object()) return 0;
  for (const char* k : keys) {
    auto it = settings.find(k);
    if (it == settings.end()) continue;
    if (auto v = velloq::utils::whole_number(*it); v && *v != 0) return *v;
  }
  return 0;
}

QPoint centred_on_screen() {
  QSize screen(1920, 1080);
  if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->size();
  return {floor_half(screen.width() - LOADER_WIDTH), floor_half(screen.height() - LOADER_HEIGHT)};
}

class Spinner final : public QWidget {
 public:
  Spinner(QWidget* parent, const Loader* owner) : QWidget(parent), owner_(owner) {
    setFixedSize(SPINNER_SIZE, SPINNER_SIZE);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(QString::fromStdString(color({"accent"}, "#3B82F6"))));
    pen.setWidth(ARC_LINE_WIDTH);
    p.setPen(pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
    p.drawArc(
        QRectF(ARC_BOX_FROM, ARC_BOX_FROM, ARC_BOX_TO - ARC_BOX_FROM, ARC_BOX_TO - ARC_BOX_FROM),
        owner_->start_angle() * 16, ARC_SPAN_DEG * 16);
  }

 private:
  const Loader* owner_;
};

}  // namespace

Loader::Loader()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setObjectName("quorlan_loader");
  setWindowTitle(WINDOW_TITLE);
  setFixedSize(LOADER_WIDTH, LOADER_HEIGHT);

  const QString bg = QString::fromStdString(color({"loader_bg"}, "#3C3C3C"));
  const QString border = QString::fromStdString(color({"loader_border", "border"}, "#5A5A5A"));
  const QString fg = QString::fromStdString(color({"fg"}, "#FFFFFF"));
  setAutoFillBackground(false);
  setStyleSheet(QString("#quorlan_loader { background: %1; border: 1px solid %2; }"
                        "#quorlan_loader_label { color: %3; background: transparent; }")
                    .arg(bg, border, fg));
  setAttribute(Qt::WA_StyledBackground);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(INNER_MARGIN, INNER_MARGIN, INNER_MARGIN, INNER_MARGIN);
  row->setSpacing(LABEL_GAP);
  row->addStretch(1);
  spinner_ = new Spinner(this, this);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  auto* label = new QLabel(LABEL_TEXT, this);
  label->setObjectName("quorlan_loader_label");
  label->setTextFormat(Qt::PlainText);
  QFont font;
  if (auto shared = velloq::fonts::shared_font("FONT_BOLD")) {
    font = *shared;
  } else {
    font = velloq::fonts::get_fonts().at("FONT_BOLD");
  }
  label->setFont(font);
  row->addWidget(label, 0, Qt::AlignVCenter);
  row->addStretch(1);
}

void Loader::spin(int angle) {
  if (!running_ || destroyed_) return;
  const bool ok = core::guarded("loader animation", [&] {
    angle_ = angle;
    spinner_->update();
    core::App* a = core::current();
    if (!a) return;
    const int next = (angle + SPIN_STEP_DEG) % 360;
    QPointer<Loader> self(this);
    a->after(SPIN_INTERVAL_MS, [self, next] {
      if (self) self->spin(next);
    });
  });
  if (!ok) running_ = false;
}

void Loader::safe_destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  running_ = false;
  core::guarded("loader destroy", [&] {
    hide();
    QPointer<Loader> self(this);
    if (core::App* a = core::current()) {
      // Deleted from a scheduled task, never inside one of its own handlers.
      a->after(0, [self] { delete self.data(); });
    } else {
      deleteLater();
    }
  });
}

void start(Loader* loader) {
  loader->running_ = true;
  loader->spin(0);
  velloq::ui::fade::fade_in(loader, LOADER_ALPHA);
}

QPoint _loader_origin() {
  try {
    QWidget* root = core::root_window();
    if (!root) throw std::runtime_error("no root window");
    std::int64_t x = root->x();
    std::int64_t y = root->y();
    if (x <= PARKED_LIMIT || y <= PARKED_LIMIT) {
      if (auto lx = core::current() ? core::current()->state().LAST_POS_X() : std::nullopt) {
        x = *lx;
        y = (core::current() ? core::current()->state().LAST_POS_Y() : std::nullopt).value_or(0);
      } else {
        const auto s =
            core::current() ? core::current()->settings() : nlohmann::ordered_json::object();
        x = first_position_setting(s, {"pinned_x", "pin_hint_x", "last_pos_x"});
        y = first_position_setting(s, {"pinned_y", "pin_hint_y", "last_pos_y"});
      }
    }
    const int w = root->width() > 0 ? root->width() : LOADER_WIDTH;
    const int h = root->height() > 0 ? root->height() : LOADER_HEIGHT;
    const auto mon = velloq::geometry::_monitor_bounds_for_point(
        static_cast<double>(x + floor_half(w)), static_cast<double>(y + floor_half(h)));
    return {mon.x + floor_half(mon.width - LOADER_WIDTH),
            mon.y + floor_half(mon.height - LOADER_HEIGHT)};
  } catch (const std::exception&) {
    return centred_on_screen();
  }
}

QPointer<Loader> show_loader() {
  Loader* loader = nullptr;
  try {
    loader = new Loader();
    loader->move(_loader_origin());
    velloq::ui::fade::set_window_alpha(loader, 0.0);
    loader->show();
    start(loader);
    return loader;
  } catch (const std::exception& e) {
    core::logging::print_line(std::string("Error showing loader: ") + e.what());
  } catch (...) {
    core::logging::print_line("Error showing loader: unknown error");
  }
  delete loader;
  return nullptr;
}

}  // namespace pipeline::loader
