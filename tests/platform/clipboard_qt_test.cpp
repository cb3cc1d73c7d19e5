#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/clipboard.h"

namespace {

using namespace std::chrono_literals;

// Runs `work` on a thread of its own while this (the user-interface) thread runs its loop.
template <class F>
void on_worker_with_loop(F work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done) QCoreApplication::quit();
  });
  poll.start(5);
  QCoreApplication::exec();
  t.join();
}

TEST(QtClipboard, WorkersReadAndWriteThroughTheUserInterfaceThread) {
  auto cb = platform::make_qt_clipboard(2000ms);
  std::string got;
  on_worker_with_loop([&] {
    cb->set_text("from a worker");
    got = cb->text();
  });
  EXPECT_EQ(got, "from a worker");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "from a worker");
}

TEST(QtClipboard, WorkerGivesUpWhenTheLoopDoesNotAnswer) {
  auto cb = platform::make_qt_clipboard(100ms);
  bool threw = false;
  std::thread t([&] {
    try {
      cb->text();
    } catch (const platform::ClipboardError&) {
      threw = true;
    }
  });
  t.join();  // this thread runs no loop meanwhile
  EXPECT_TRUE(threw);
  QCoreApplication::processEvents();  // let the abandoned call run against its own copies
}

TEST(QtClipboard, SnapshotKeepsEveryFormatOrOnlyTheTextWhenTooLarge) {
  auto cb = platform::make_qt_clipboard();
  auto* md = new QMimeData;
  md->setText("caption");
  md->setData("image/png", QByteArray("\x89PNG-bytes", 10));
  QGuiApplication::clipboard()->setMimeData(md);

  const auto whole = cb->snapshot({1000ms, 1u << 20});
  EXPECT_FALSE(whole.text_only);
  const auto small = cb->snapshot({1000ms, 4});
  EXPECT_TRUE(small.text_only);
  EXPECT_EQ(small.text, "caption");

  cb->set_text("");
  cb->restore(whole);
  const QMimeData* back = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->data("image/png"), QByteArray("\x89PNG-bytes", 10));
  EXPECT_EQ(back->text().toStdString(), "caption");

  cb->restore(small);
  back = QGuiApplication::clipboard()->mimeData();
  EXPECT_FALSE(back->hasFormat("image/png"));
  EXPECT_EQ(back->text().toStdString(), "caption");
}

}  // namespace
