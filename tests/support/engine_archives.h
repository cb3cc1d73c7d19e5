#pragma once
// Engine release archives of the tests' making (ZIP or gzip'd tar, through libarchive), and the
// SHA-256 digests the tests compute for what they serve.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ArchiveEntry {
  enum class Kind { file, symlink, folder };
  std::string name;  // as stored, folders and all ("bin/llama-server", "../x.so", "/abs/y.so")
  std::string content;
  std::filesystem::path from_file;  // the content is this file's when set
  Kind kind = Kind::file;
  std::string link_target;  // for a symlink
  int mode = 0644;
};

void write_zip(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);

std::string sha256_hex(const std::string& data);
std::string sha256_file(const std::filesystem::path& file);
// The digest of a file the stand-in generates: `size` bytes, byte i being i mod 251.
std::string sha256_generated(std::uint64_t size);

// The stand-in inference server program (built with the tests), packed as `llama-server`.
std::filesystem::path standin_llama_server_program();

}  // namespace testsupport
