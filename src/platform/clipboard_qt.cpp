// The clipboard through Qt's, which lives on the user-interface thread: calls from workers are
// queued there and waited for with a time-out, so a worker never touches it directly and never
// waits forever when the loop has stopped.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>
#include <future>
#include <mutex>

#include "platform/clipboard.h"

namespace platform {

namespace {

// Formats not worth keeping: Qt's own made from others (an image decoded to be offered again)
// and the X selection's bookkeeping targets (TARGETS, TIMESTAMP, MULTIPLE), which are not
// content. What remains are MIME types.
bool derived_format(const QString& f) {
  return f.startsWith("application/x-qt-image") || !f.contains('/');
}

class QtClipboard final : public Clipboard {
 public:
  explicit QtClipboard(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::string text() override {
    return on_ui<std::string>([] { return board()->text().toStdString(); });
  }

  void set_text(const std::string& text) override {
    on_ui<bool>([text] {
      board()->setText(QString::fromStdString(text));
      return true;
    });
  }

  void clear() override {
    on_ui<bool>([] {
      board()->clear();
      return true;
    });
  }

  ClipboardSnapshot snapshot(const SnapshotLimits& limits) override {
    return on_ui<ClipboardSnapshot>([limits] {
      ClipboardSnapshot snap;
      const QMimeData* md = board()->mimeData();
      if (!md) return snap;
      if (md->hasText()) snap.text = md->text().toStdString();
      QElapsedTimer timer;
      timer.start();
      std::size_t total = 0;
      for (const QString& f : md->formats()) {
        if (derived_format(f)) continue;
        const QByteArray bytes = md->data(f);
        total += static_cast<std::size_t>(bytes.size());
        if (total > limits.bytes || timer.elapsed() > limits.time.count()) {
          snap.formats.clear();
          snap.text_only = true;
          break;
        }
        snap.formats.emplace_back(f.toStdString(), bytes.toStdString());
      }
      return snap;
    });
  }

  void restore(const ClipboardSnapshot& snap) override {
    on_ui<bool>([snap] {
      if (!snap.text_only && !snap.formats.empty()) {
        auto* md = new QMimeData;
        for (const auto& [type, bytes] : snap.formats)
          md->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
        board()->setMimeData(md);  // the clipboard takes ownership
      } else {
        board()->setText(QString::fromStdString(snap.text.value_or("")));
      }
      return true;
    });
  }

 private:
  static QClipboard* board() {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) throw ClipboardError("no clipboard");
    return cb;
  }

  template <class R, class F>
  R on_ui(F&& fn) {
    auto* qapp = QCoreApplication::instance();
    if (!qapp || !qobject_cast<QGuiApplication*>(qapp)) throw ClipboardError("no clipboard");
    if (QThread::currentThread() == qapp->thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // The queued call copies what it needs: it may run after this call has given up.
    QMetaObject::invokeMethod(
        qapp,
        [promise, fn = std::function<R()>(std::forward<F>(fn))]() {
          try {
            promise->set_value(fn());
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        },
        Qt::QueuedConnection);
    if (future.wait_for(timeout_) != std::future_status::ready)
      throw ClipboardError("the clipboard did not answer in time");
    return future.get();
  }

  std::chrono::milliseconds timeout_;
};

std::unique_ptr<Clipboard>& slot() {
  // Never destroyed: exit() (which Qt calls when the X server goes away) would otherwise run
  // this destructor, talking to a display that is gone while other threads still use it.
  static auto* impl = new std::unique_ptr<Clipboard>;
  return *impl;
}
std::mutex g_slot_mutex;

}  // namespace

std::unique_ptr<Clipboard> make_qt_clipboard(std::chrono::milliseconds timeout) {
  return std::make_unique<QtClipboard>(timeout);
}

Clipboard& clipboard() {
  std::lock_guard lock(g_slot_mutex);
  auto& impl = slot();
  if (!impl) impl = make_qt_clipboard();
  return *impl;
}

void set_clipboard(std::unique_ptr<Clipboard> impl) {
  std::lock_guard lock(g_slot_mutex);
  slot() = std::move(impl);
}

}  // namespace platform
