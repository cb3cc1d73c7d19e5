#include "app/about_updates.h"

#include "app/updates_msix.h"

namespace app {

namespace {

class AboutModule final : public menu::sections::AboutPort {
 public:
  bool running_in_msix() override { return updates::_running_in_msix(); }
  PackagedInstall msix_installed_channel_and_feed() override {
    const updates::ChannelAndFeed found = updates::_msix_installed_channel_and_feed();
    return {found.channel, found.installed_version, found.feed};
  }
  std::optional<std::string> fetch_feed_version(const std::string& feed_url) override {
    const auto info = updates::_fetch_appinstaller_info(feed_url);
    const auto it = info.find("feed_version");
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  bool open_appinstaller_feed(const std::string& feed_url) override {
    return updates::_open_appinstaller_feed(feed_url);
  }
};

}  // namespace

std::shared_ptr<menu::sections::AboutPort> make_about_port() {
  return std::make_shared<AboutModule>();
}

}  // namespace app
