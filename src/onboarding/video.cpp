#include "onboarding/video.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/guarded.h"
#include "onboarding/guide.h"
#include "onboarding/media.h"
#include "velloq/fonts.h"
#include "velloq/ui/toasts.h"

namespace onboarding {

namespace {

// A click anywhere on the card opens the preview and goes no further.
class CardClick final : public QObject {
 public:
  CardClick(QWidget* card, GuideWindow& guide, std::string title, std::string file_name)
      : QObject(card), guide_(&guide), title_(std::move(title)), file_name_(std::move(file_name)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    bool opened = false;
    core::guarded("video preview", [&] {
      if (guide_) opened = _open_video_preview(*guide_, title_, file_name_);
    });
    if (!opened)
      velloq::ui::toasts::warn_toast(std::string(PREVIEW_FAILED_TOAST) + " " + file_name_);
    return true;
  }

 private:
  QPointer<GuideWindow> guide_;
  std::string title_;
  std::string file_name_;
};

}  // namespace

QWidget* _video_slot(GuideWindow& guide, QWidget* parent, const std::string& title,
                     const std::string& file_name, int height, int text_wrap) {
  auto* card = new QFrame(parent);
  card->setObjectName("onboarding_video_card");
  card->setStyleSheet(QString("#onboarding_video_card { background: %1; }")
                          .arg(QString::fromStdString(colour_of(guide.colors, "menu_bg", "#2b2b2b"))));
  card->setCursor(Qt::PointingHandCursor);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(8, 8, 8, 8);
  const bool shipped = _resolve_onboarding_media_file(guide.media, file_name).has_value();
  auto* heading = new QLabel(
      QString::fromStdString(title + " [" + (shipped ? "OK" : "MISSING") + "]"), card);
  heading->setFont(velloq::fonts::window_font(10, true));
  heading->setWordWrap(true);
  heading->setMaximumWidth(std::max(120, text_wrap));
  col->addWidget(heading);
  card->setMinimumHeight(std::max(90, height));
  card->installEventFilter(new CardClick(card, guide, title, file_name));
  return card;
}

bool _open_video_preview(GuideWindow&, const std::string&, const std::string&) {
  return false;
}

}  // namespace onboarding
