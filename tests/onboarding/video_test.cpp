// The guide's demonstration videos: the download into the user's own folder (its name, reuse,
// refusal of planted links, one download per address), the service's record of a video, the
// preview's decisions through the guide (cloud-only failures, the browser fallback, Retry, a
// window closed mid-download), the inline player's command sequences on the fake player, and
// the card's thumbnail.
#include "onboarding/video.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "onboarding/guide_fixture.h"
#include "onboarding/video_media.h"
#include "platform/fake_media_player.h"
#include "platform/fake_system.h"
#include "velloq/fake_http_transport.h"

namespace {

using namespace guide_test;
namespace ob = onboarding;
namespace fs = std::filesystem;
namespace http = velloq::http_client;
using http::FakeTransport;

constexpr const char* URL = "https://cdn.example.test/v/toolbar.mp4";
// The first 20 hex digits of the SHA-1 of URL.
constexpr const char* URL_NAME = "qz_onboarding_0e9248f56db50c8ea466.mp4";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
// A left click at `at` of `w`, as the window system delivers it.
void click_at(QWidget* w, QPoint at) {
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A transport whose GETs wait until the test opens the gate; every other call as the fake.
class GatedTransport final : public http::Transport {
 public:
  explicit GatedTransport(FakeTransport& inner) : inner_(inner) {}
  http::Response send(const http::Request& r, http::Connection c) override {
    if (r.method == "GET") {
      std::unique_lock lock(m_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    return inner_.send(r, c);
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= n; });
  }

 private:
  FakeTransport& inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// ---- the download ----

class VideoDownload : public ::testing::Test {
 protected:
  VideoDownload() { caches.folder = dir.path(); }
  std::optional<fs::path> fetch(ob::VideoCaches& c, const std::string& url = URL) {
    return ob::_materialize_onboarding_remote_video(c, url, "onboarding_video_toolbar.mp4");
  }
  testsupport::TempDir dir;
  ob::VideoCaches caches;
  FakeTransport fake;
  http::ScopedTransport use{fake};
};

TEST_F(VideoDownload, KeepsOneNameAcrossRunsAndReusesAFinishedFileWithoutARequest) {
  EXPECT_EQ(ob::onboarding_video_file_name(URL, "onboarding_video_toolbar.mp4"), URL_NAME);
  EXPECT_EQ(ob::onboarding_video_file_name(URL, "clip"),
            std::string(URL_NAME).substr(0, std::string(URL_NAME).size() - 4) + ".mp4");
  EXPECT_EQ(ob::onboarding_video_file_name(URL, "clip.webm").substr(34), ".webm");

  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO-BYTES"));
  const auto first = fetch(caches);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir.path() / URL_NAME);
  EXPECT_EQ(read(*first), "VIDEO-BYTES");
  EXPECT_FALSE(fs::exists(dir.path() / (std::string(URL_NAME) + ".part")));
  EXPECT_EQ(mode_of(*first), 0600u);
  ASSERT_EQ(fake.call_count(), 1u);
  const auto call = fake.calls().at(0);
  EXPECT_EQ(call.request.method, "GET");
  EXPECT_EQ(call.request.timeout, http::Timeout(5.0, 45.0));

  // The same window asks again, then a later run with caches of its own: no request either time.
  EXPECT_EQ(fetch(caches), first);
  ob::VideoCaches later;
  later.folder = dir.path();
  EXPECT_EQ(fetch(later), first);
  EXPECT_EQ(fake.call_count(), 1u);
}

TEST_F(VideoDownload, AnEmptyFileIsFetchedAgainAndOnlyA200CountsAsTheVideo) {
  write(dir.path() / URL_NAME, "");
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "FRESH"));
  const auto got = fetch(caches);
  ASSERT_TRUE(got);
  EXPECT_EQ(read(*got), "FRESH");
  EXPECT_EQ(fake.call_count(), 1u);

  struct Case {
    const char* name;
    http::Response reply;
  };
  const Case cases[] = {
      {"not found", FakeTransport::text_reply(404, "missing")},
      {"redirect kept", FakeTransport::text_reply(302, "")},
      {"server error", FakeTransport::text_reply(503, "asleep")},
      {"network", FakeTransport::failure(http::ErrorKind::ConnectFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ob::VideoCaches fresh;
    fresh.folder = dir.path();
    const std::string other = std::string("https://cdn.example.test/other-") + c.name + ".mp4";
    fake.script("other-", c.reply);
    EXPECT_FALSE(fetch(fresh, other));
    const fs::path target = dir.path() / ob::onboarding_video_file_name(other, "x.mp4");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".part")));
  }
  // Only http and https addresses are fetched at all.
  const std::size_t before = fake.call_count();
  for (const char* url :
       {"", "  ", "file:///etc/passwd", "ftp://cdn.example.test/a.mp4", "https://"})
    EXPECT_FALSE(fetch(caches, url)) << url;
  EXPECT_EQ(fake.call_count(), before);
  EXPECT_TRUE(ob::is_http_address("  HTTPS://cdn.example.test/a.mp4 "));
}

TEST_F(VideoDownload, APlantedLinkIsNeverFollowedNorPlayed) {
  const fs::path victim = dir.path() / "victim.txt";
  write(victim, "precious");
  const fs::path target = dir.path() / URL_NAME;
  // A link where the ".part" goes: the download writes a file of its own instead.
  fs::create_symlink(victim, fs::path(target.string() + ".part"));
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO"));
  auto got = fetch(caches);
  ASSERT_TRUE(got);
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(*got));
  EXPECT_EQ(read(*got), "VIDEO");

  // A link standing as the finished file is not reused: it is downloaded over, the link itself
  // replaced.
  fs::remove(target);
  fs::create_symlink(victim, target);
  ob::VideoCaches later;
  later.folder = dir.path();
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO-2"));
  got = fetch(later);
  ASSERT_TRUE(got);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "VIDEO-2");
  EXPECT_EQ(read(victim), "precious");
  EXPECT_EQ(fake.call_count(), 2u);
}

TEST_F(VideoDownload, TheFolderIsTheUsersOwnAndPrivate) {
  testsupport::TempDir home;
  {
    testsupport::ScopedEnv xdg("XDG_CACHE_HOME", home.path().string());
    const auto folder = ob::onboarding_download_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home.path() / "Quorlan" / "onboarding");
    EXPECT_EQ(mode_of(*folder), 0700u);
    // A folder others could read is made private again.
    ::chmod(folder->c_str(), 0755);
    ASSERT_TRUE(ob::onboarding_download_folder());
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
  {
    testsupport::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    testsupport::ScopedEnv h("HOME", home.path().string());
    EXPECT_EQ(ob::onboarding_download_folder(), home.path() / ".cache" / "Quorlan" / "onboarding");
  }
  // A link in the folder's place is refused.
  testsupport::TempDir other;
  fs::create_directories(other.path() / "Quorlan");
  fs::create_directory_symlink(dir.path(), other.path() / "Quorlan" / "onboarding");
  testsupport::ScopedEnv xdg("XDG_CACHE_HOME", other.path().string());
  EXPECT_FALSE(ob::onboarding_download_folder());
}

TEST_F(VideoDownload, TwoCallersOfOneAddressShareOneDownload) {
  GatedTransport gate(fake);
  http::ScopedTransport gated(gate);
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "ONCE"));
  std::optional<fs::path> a, b;
  std::thread first([&] { a = fetch(caches); });
  ASSERT_TRUE(gate.wait_for_waiting(1));
  std::thread second([&] { b = fetch(caches); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate.open();
  first.join();
  second.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(fake.call_count(), 1u);
}

// ---- the service's record ----

class VideoManifest : public ::testing::Test {
 protected:
  VideoManifest() {
    auto s = std::make_unique<core::FakeScheduler>();
    app = std::make_unique<core::App>(std::move(s));
    core::set_current(app.get());
    app->replace_settings(json{{"backend_url", "http://127.0.0.1:9"}, {"user_token", DEMO_TOKEN}});
  }
  ~VideoManifest() override { core::set_current(nullptr); }
  testsupport::ConfigSandbox sandbox;
  std::unique_ptr<core::App> app;
  ob::VideoCaches caches;
  FakeTransport fake;
  http::ScopedTransport use{fake};
};

TEST_F(VideoManifest, OnlyA200ObjectIsCachedForTheName) {
  fake.script("/onboarding/media", FakeTransport::reply(200, {{"stream_url", URL}}));
  const auto got = ob::_fetch_onboarding_cloud_media(caches, "  onboarding_video_toolbar.mp4 ");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["stream_url"], URL);
  ASSERT_EQ(fake.call_count(), 1u);
  const auto call = fake.calls().at(0).request;
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url, "http://127.0.0.1:9/onboarding/media");
  EXPECT_EQ(call.timeout, http::Timeout(3.05, 8.0));
  EXPECT_EQ(*call.options.json_body,
            (json{{"token", DEMO_TOKEN}, {"file_name", "onboarding_video_toolbar.mp4"}}));
  EXPECT_TRUE(ob::_fetch_onboarding_cloud_media(caches, "onboarding_video_toolbar.mp4"));
  EXPECT_EQ(fake.call_count(), 1u);

  struct Case {
    const char* name;
    http::Response reply;
  };
  const Case cases[] = {
      {"a list", FakeTransport::reply(200, json::array({1}))},
      {"not JSON", FakeTransport::text_reply(200, "<html>")},
      {"unauthorised", FakeTransport::reply(401, {{"error", "Invalid token"}})},
      {"network", FakeTransport::failure(http::ErrorKind::ReadTimeout)},
  };
  // What no script answers fails, so a second ask shows whether the first was cached.
  fake.set_default(FakeTransport::failure(http::ErrorKind::ConnectFailed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script("/onboarding/media", c.reply);
    EXPECT_FALSE(ob::_fetch_onboarding_cloud_media(caches, c.name));
    EXPECT_FALSE(ob::_fetch_onboarding_cloud_media(caches, c.name));  // nothing cached: asks again
  }
  EXPECT_EQ(fake.call_count(), 1u + 2 * std::size(cases));
}

TEST_F(VideoManifest, NoRequestWithoutANameOrAToken) {
  EXPECT_FALSE(ob::_fetch_onboarding_cloud_media(caches, "  "));
  app->with_settings([](json& s) { s["user_token"] = ""; });
  EXPECT_FALSE(ob::_fetch_onboarding_cloud_media(caches, "a.mp4"));
  EXPECT_EQ(fake.call_count(), 0u);
}

TEST(VideoManifestFields, FallbackIsAllowedUnlessTheRecordSaysFalse) {
  EXPECT_TRUE(ob::manifest_allows_fallback(json::object()));
  EXPECT_TRUE(ob::manifest_allows_fallback(json{{"allow_local_fallback", nullptr}}));
  EXPECT_TRUE(ob::manifest_allows_fallback(json{{"allow_local_fallback", true}}));
  EXPECT_FALSE(ob::manifest_allows_fallback(json{{"allow_local_fallback", false}}));
  EXPECT_EQ(ob::manifest_stream_url(json{{"stream_url", "  https://a/b.mp4 "}}), "https://a/b.mp4");
  EXPECT_EQ(ob::manifest_stream_url(json{{"stream_url", 7}}), "");
}

// ---- the preview and the player through the guide ----

class VideoPreview : public GuideFixture {
 protected:
  VideoPreview() {
    the_app->with_settings([](json& s) {
      s["backend_url"] = "http://127.0.0.1:9";
      s["user_token"] = DEMO_TOKEN;
    });
    auto sys = std::make_unique<platform::FakeSystem>();
    system = sys.get();
    platform::set_system(std::move(sys));
    log->open_answers_at_once = true;
    log->length = 75000;
  }
  ~VideoPreview() override { platform::set_system(nullptr); }

  ob::GuideWindow* open_guide() {
    ob::GuideWindow* g = open();
    g->media.folders = {media.path()};
    g->video_caches->folder = downloads.path();
    return g;
  }
  QWidget* preview() {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ob::GuideWindow* g = guide();
    return g ? g->findChild<QWidget*>("onboarding_video_preview") : nullptr;
  }
  template <class W = QWidget>
  W* in_preview(const char* name) {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* p = preview();
    return p ? p->findChild<W*>(name) : nullptr;
  }
  std::size_t gets() {
    std::size_t n = 0;
    for (const auto& c : fake.calls()) n += c.request.method == "GET";
    return n;
  }
  std::size_t manifest_posts() {
    std::size_t n = 0;
    for (const auto& c : fake.calls())
      n += c.request.url.find("/onboarding/media") != std::string::npos;
    return n;
  }

  testsupport::TempDir media;
  testsupport::TempDir downloads;
  FakeTransport fake;
  http::ScopedTransport use{fake};
  std::shared_ptr<platform::FakeMediaLog> log = std::make_shared<platform::FakeMediaLog>();
  platform::ScopedFakeMediaPlayers players{log};
  platform::FakeSystem* system = nullptr;
};

TEST_F(VideoPreview, ACloudOnlyVideoThatCannotBeHadOpensNoWindowAndShowsBothToasts) {
  ob::GuideWindow* g = open_guide();
  fake.script("/onboarding/media",
              FakeTransport::reply(200, {{"stream_url", URL}, {"allow_local_fallback", false}}));
  fake.script("/v/toolbar.mp4", FakeTransport::failure(http::ErrorKind::ConnectFailed));
  ASSERT_TRUE(ob::_open_video_preview(*g, "Toolbar Demo", "onboarding_video_toolbar.mp4"));
  ASSERT_TRUE(run_until([&] { return toasts().size() >= 2; }));
  EXPECT_EQ(toasts(),
            (std::vector<std::string>{ob::CLOUD_ONLY_OFFLINE,
                                      "Could not open preview for onboarding_video_toolbar.mp4"}));
  EXPECT_EQ(preview(), nullptr);
}

TEST_F(VideoPreview, WithoutNetworkAStreamAddressOffersTheBrowser) {
  ob::GuideWindow* g = open_guide();
  fake.script("/onboarding/media", FakeTransport::reply(200, {{"stream_url", URL}}));
  fake.script("/v/toolbar.mp4", FakeTransport::failure(http::ErrorKind::ConnectFailed));
  ASSERT_TRUE(ob::_open_video_preview(*g, "Toolbar Demo", "onboarding_video_toolbar.mp4"));
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_cloud") != nullptr; }));
  EXPECT_EQ(preview()->windowTitle(), "Toolbar Demo - Video Preview");
  EXPECT_EQ(preview()->size(), QSize(960, 680));
  EXPECT_EQ(in_preview<QLabel>("onboarding_video_player_message")->text(), ob::PLAYER_CLOUD_INLINE);
  auto* browser = in_preview<QPushButton>("onboarding_video_open_browser");
  ASSERT_NE(browser, nullptr);
  browser->click();
  EXPECT_EQ(system->actions, (std::vector<std::string>{std::string("open_url ") + URL}));
  EXPECT_TRUE(log->calls.empty());
}

TEST_F(VideoPreview, RetryAsksForTheRecordAgainAndPlaysOnceTheVideoComes) {
  ob::GuideWindow* g = open_guide();
  fake.script("/onboarding/media", FakeTransport::failure(http::ErrorKind::ConnectFailed));
  ASSERT_TRUE(ob::_open_video_preview(*g, "Toolbar Demo", "onboarding_video_toolbar.mp4"));
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_error") != nullptr; }));
  EXPECT_EQ(in_preview<QLabel>("onboarding_video_preview_message")->text(), ob::CLOUD_FAILED);
  EXPECT_EQ(in_preview("onboarding_video_open_browser"), nullptr);
  EXPECT_EQ(manifest_posts(), 1u);

  // The network is back: the record is asked for again and the video downloaded and played.
  fake.script("/onboarding/media", FakeTransport::reply(200, {{"stream_url", URL}}));
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO"));
  in_preview<QPushButton>("onboarding_video_retry")->click();
  EXPECT_EQ(in_preview<QLabel>("onboarding_video_preview_message")->text(), ob::RETRYING_TEXT);
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_player") != nullptr; }));
  EXPECT_EQ(manifest_posts(), 2u);
  EXPECT_EQ(gets(), 1u);
  ASSERT_FALSE(log->calls.empty());
  EXPECT_EQ(log->calls.front(), "open " + (downloads.path() / URL_NAME).string());
}

TEST_F(VideoPreview, AWindowClosedMidDownloadDropsTheResultAndKeepsTheFile) {
  ob::GuideWindow* g = open_guide();
  GatedTransport gate(fake);
  http::ScopedTransport gated(gate);
  fake.script("/onboarding/media", FakeTransport::reply(200, {{"stream_url", URL}}));
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO"));
  ASSERT_TRUE(ob::_open_video_preview(*g, "Toolbar Demo", "onboarding_video_toolbar.mp4"));
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_loading") != nullptr; }));
  EXPECT_EQ(in_preview<QLabel>("onboarding_video_preview_message")->text(), ob::LOADING_TEXT);
  ASSERT_TRUE(gate.wait_for_waiting(1));
  in_preview<QPushButton>("onboarding_video_preview_close")->click();
  settle();
  EXPECT_EQ(preview(), nullptr);
  gate.open();
  ASSERT_TRUE(run_until([&] { return the_app->workers().running() == 0; }));
  settle();
  EXPECT_TRUE(log->calls.empty());
  EXPECT_EQ(read(downloads.path() / URL_NAME), "VIDEO");
  // Reopened: the finished file plays with no second download.
  ASSERT_TRUE(ob::_open_video_preview(*g, "Toolbar Demo", "onboarding_video_toolbar.mp4"));
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_player") != nullptr; }));
  EXPECT_EQ(gets(), 1u);
}

class VideoPlayer : public VideoPreview {
 protected:
  // A player for a local file inside a plain parent, opened on the fake.
  QWidget* player() {
    write(media.path() / "clip.mp4", "x");
    ob::GuideWindow* g = open_guide();
    host = new QWidget(g);
    QWidget* p = ob::_build_onboarding_video_player(*g, host, "clip.mp4", "", 960, 540);
    return p;
  }
  template <class W>
  W* child(QWidget* p, const char* name) {
    return p->findChild<W*>(name);
  }
  void drag_to(QSlider* s, int value) {
    emit s->sliderPressed();
    s->setValue(value);
    emit s->sliderReleased();
  }
  QWidget* host = nullptr;
};

TEST_F(VideoPlayer, OpensPlaysStopsAndResumesWithItsCaptions) {
  QWidget* p = player();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open " + (media.path() / "clip.mp4").string(),
                                                  "length", "fit 960 540", "play_repeating"}));
  auto* pause = child<QPushButton>(p, "onboarding_video_pause");
  auto* time = child<QLabel>(p, "onboarding_video_time");
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(time->text(), "0:00 / 1:15");

  log->calls.clear();
  child<QPushButton>(p, "onboarding_video_stop")->click();
  EXPECT_EQ(pause->text(), "Play");
  pause->click();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"stop", "seek_to_start", "resume"}));
  EXPECT_EQ(pause->text(), "Pause");
  pause->click();
  EXPECT_EQ(log->calls.back(), "pause");
  EXPECT_EQ(pause->text(), "Play");

  // Progress every 180 ms moves the slider and the label.
  log->position = 37500;
  log->calls.clear();
  clock->advance(179);
  EXPECT_TRUE(log->calls.empty());
  clock->advance(1);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"position"}));
  EXPECT_EQ(child<QSlider>(p, "onboarding_video_slider")->value(), 500);
  EXPECT_EQ(time->text(), "0:37 / 1:15");

  // The frame goes: the device is stopped and closed, and the progress ends.
  log->calls.clear();
  delete host;
  EXPECT_EQ(log->calls, (std::vector<std::string>{"stop", "close"}));
  clock->advance(1000);
  EXPECT_EQ(log->calls.size(), 2u);
}

TEST_F(VideoPlayer, SeeksByTheSliderOnlyOnceTheLengthIsKnown) {
  log->length = 0;
  QWidget* p = player();
  auto* slider = child<QSlider>(p, "onboarding_video_slider");
  log->calls.clear();
  drag_to(slider, 400);
  EXPECT_TRUE(log->calls.empty());

  // The length arrives with the next progress; a drag seeks at each change and at the release.
  log->length = 10001;
  clock->advance(180);
  log->calls.clear();
  emit slider->sliderPressed();
  slider->setValue(250);
  emit slider->sliderReleased();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"seek 2500", "play_from 2500", "seek 2500",
                                                  "play_from 2500"}));
  // Paused: a seek without playing on.
  child<QPushButton>(p, "onboarding_video_pause")->click();
  log->calls.clear();
  drag_to(slider, 1000);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"seek 10001", "seek 10001"}));
}

TEST_F(VideoPlayer, AFileThePlayerCannotOpenShowsTheMessageAndNothingFollows) {
  log->open_answers_at_once = false;
  QWidget* p = player();
  log->answer_open(false);
  EXPECT_EQ(log->names(), (std::vector<std::string>{"open"}));
  EXPECT_EQ(child<QPushButton>(p, "onboarding_video_pause"), nullptr);
  EXPECT_NE(child<QWidget>(p, "onboarding_video_surface"), nullptr);
  EXPECT_EQ(child<QLabel>(p, "onboarding_video_player_message")->text(), ob::PLAYER_UNAVAILABLE);
  clock->advance(1000);
  delete host;
  EXPECT_EQ(log->names(), (std::vector<std::string>{"open"}));
}

TEST_F(VideoPlayer, NoSourceAtAllSaysTheFileIsMissing) {
  ob::GuideWindow* g = open_guide();
  QWidget* p = ob::_build_onboarding_video_player(*g, g, "absent.mp4", "");
  auto* l = qobject_cast<QLabel*>(p);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->text(), ob::PLAYER_NO_FILE);
  EXPECT_TRUE(log->calls.empty());
}

TEST(VideoTime, MinutesAndTwoDigitSecondsWithFractionsDropped) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0:00"},        {59900, "0:59"},
                                                        {60000, "1:00"},    {75000, "1:15"},
                                                        {3600000, "60:00"}, {-5, "0:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(ob::format_video_time(ms), text) << ms;
}

// ---- the card ----

TEST_F(VideoPreview, TheCardNamesItsFilesUntilTheThumbnailLoadsAtItsWidth) {
  ob::GuideWindow* g = open_guide();
  QImage wide(400, 100, QImage::Format_RGB32);
  wide.fill(Qt::red);
  for (int x = 150; x < 250; ++x)
    for (int y = 0; y < 100; ++y) wide.setPixel(x, y, qRgb(0, 0, 255));
  ASSERT_TRUE(wide.save(
      QString::fromStdString((media.path() / "onboarding_video_toolbar_thumb.jpg").string())));

  // Cut to fill exactly the size asked for, around the centre, and kept for the next ask.
  const auto thumb = ob::_load_onboarding_thumb_photo(*g, "onboarding_video_toolbar.mp4", 100, 100);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSize(100, 100));
  EXPECT_GT(qBlue(thumb->pixel(50, 50)), 200);
  EXPECT_EQ(g->thumbnails.size(), 1u);
  EXPECT_TRUE(ob::_load_onboarding_thumb_photo(*g, "onboarding_video_toolbar.mp4", 100, 100));
  EXPECT_EQ(g->thumbnails.size(), 1u);
  EXPECT_EQ(ob::_load_onboarding_thumb_photo(*g, "onboarding_video_toolbar.mp4", 0, 0)->size(),
            QSize(1, 1));
  EXPECT_FALSE(ob::_load_onboarding_thumb_photo(*g, "onboarding_video_absent.mp4"));

  auto* host = new QWidget(g);
  auto* missing = ob::_video_slot(*g, host, "Absent Demo", "onboarding_video_absent.mp4");
  auto* lines = missing->findChild<QLabel*>("onboarding_video_lines");
  EXPECT_EQ(missing->findChild<QLabel*>("onboarding_video_title")->text(), "Absent Demo [MISSING]");
  EXPECT_EQ(lines->text(),
            "Video [MISSING]: velloq/ui/onboarding/onboarding_video_absent.mp4\n"
            "Thumb [MISSING]: velloq/ui/onboarding/onboarding_video_absent_thumb.jpg");

  // Before layout gives the card a width, the text shows; once it is shown at 300 px, the
  // thumbnail at that width.
  QWidget* card = ob::_video_slot(*g, host, "Toolbar Demo", "onboarding_video_toolbar.mp4");
  EXPECT_EQ(card->findChild<QLabel*>("onboarding_video_picture"), nullptr);
  EXPECT_EQ(card->findChild<QLabel*>("onboarding_video_lines")->text(),
            "Video [MISSING]: velloq/ui/onboarding/onboarding_video_toolbar.mp4\n"
            "Thumb [OK]: velloq/ui/onboarding/onboarding_video_toolbar_thumb.jpg");
  card->setGeometry(0, 0, 300, 120);
  host->show();
  settle();
  auto* picture = card->findChild<QLabel*>("onboarding_video_picture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixmap().size(), QSize(300, 112));
  EXPECT_EQ(missing->findChild<QLabel*>("onboarding_video_picture"), nullptr);
}

TEST_F(VideoPreview, AClickOnTheCardOpensThePreviewAndAFailureToStartWarns) {
  ob::GuideWindow* g = open_guide();
  auto* host = new QWidget(g);
  QWidget* card = ob::_video_slot(*g, host, "Toolbar Demo", "onboarding_video_toolbar.mp4");
  card->setGeometry(0, 0, 300, 120);
  host->show();
  fake.script("/onboarding/media", FakeTransport::reply(200, {{"stream_url", URL}}));
  fake.script("/v/toolbar.mp4", FakeTransport::text_reply(200, "VIDEO"));
  QWidget* inner = card->childAt(150, 50);
  ASSERT_EQ(inner, nullptr) << "the card's content lets clicks through to the card";
  click_at(card, QPoint(150, 50));
  ASSERT_TRUE(run_until([&] { return in_preview("onboarding_video_player") != nullptr; }));
  EXPECT_TRUE(toasts().empty());

  // No worker can start once the workers were stopped: the card warns.
  in_preview<QPushButton>("onboarding_video_preview_close")->click();
  the_app->workers().stop_and_wait(std::chrono::seconds(5));
  click_at(card, QPoint(150, 50));
  EXPECT_EQ(last_toast(), "Could not open preview for onboarding_video_toolbar.mp4");
}

}  // namespace
