// Writes an engine release archive for the end-to-end tests: llm_archive OUT NAME=FILE...
// stores each FILE under NAME (a ZIP, or a gzip'd tar when OUT ends in ".tar.gz").

#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_archives.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: llm_archive OUT NAME=FILE...\n");
    return 2;
  }
  const std::string out = argv[1];
  std::vector<testsupport::ArchiveEntry> entries;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "llm_archive: %s is not NAME=FILE\n", arg.c_str());
      return 2;
    }
    testsupport::ArchiveEntry e;
    e.name = arg.substr(0, eq);
    e.from_file = arg.substr(eq + 1);
    e.mode = 0755;
    entries.push_back(e);
  }
  try {
    const std::string tar_gz = ".tar.gz";
    if (out.size() > tar_gz.size() &&
        out.compare(out.size() - tar_gz.size(), tar_gz.size(), tar_gz) == 0)
      testsupport::write_tar_gz(out, entries);
    else
      testsupport::write_zip(out, entries);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "llm_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
