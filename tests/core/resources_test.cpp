// The data folder: a built program reads only the one beside its executable, and the build tree
// holds that folder complete for the programs built into it (this test among them).

#include "core/resources.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "support/test_env.h"
#include "velloq/spellcheck.h"

namespace {

using testsupport::ScopedEnv;

std::filesystem::path beside_executable() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "share" /
          "quorlan")
      .lexically_normal();
}

TEST(DataFolder, OnlyADevelopmentRunLooksBeyondTheExecutablesOwnFolder) {
  {
    ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
    EXPECT_EQ(core::_data_dirs(), std::vector<std::filesystem::path>{beside_executable()});
  }
  ScopedEnv dev("QUORLAN_BUILT_PROGRAM", "0");
  const auto dirs = core::_data_dirs();
  ASSERT_GT(dirs.size(), 1u);
  EXPECT_EQ(dirs.front(), beside_executable());
}

TEST(DataFolder, TheBuildTreeHoldsTheDataFolderAsAnInstallDoes) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  const auto data = beside_executable();
  EXPECT_EQ(core::_app_resource_base_dir(), data);
  for (const char* rel : {"velloq/ui/icons/2_fast_mode.png", "velloq/ui/icon_transparent_white.png",
                          "velloq/ui/legal_fallback/manifest.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(data / rel)) << rel;
  }
  // The application icon is a real ICO file that Qt decodes at its full size.
  const auto icon = core::_find_app_icon_path();
  EXPECT_EQ(icon, data / "velloq/ui/asset128px_s.ico");
  EXPECT_EQ(QImage(QString::fromStdString(icon.string()), "ICO").size(), QSize(128, 128));

  namespace sc = velloq::spellcheck;
  sc::set_dictionary_dir({});
  EXPECT_EQ(sc::dictionary_dir(), data / "dictionaries");
  EXPECT_TRUE(sc::spellchecker_available());
}

}  // namespace
