#pragma once
// The spell-checker's word sets: one read-only file per language holding every known word form
// (inflections included), lower-cased, as a minimal acyclic automaton (a trie whose equal
// suffixes are shared). The file is memory-mapped, so opening costs next to nothing and only
// the pages a lookup touches become resident; nodes are laid out breadth-first, so the short
// prefixes every search walks sit together at the front.
//
// Words are sequences of Unicode code points. A Dictionary is immutable once open and may be
// used from any number of threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velloq::dictionary {

class Dictionary {
 public:
  // Maps the file; throws std::runtime_error when it is missing or malformed.
  static std::shared_ptr<const Dictionary> open(const std::filesystem::path& path);
  ~Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Whether the word (already lower-cased) is known.
  bool contains(std::u32string_view word) const;
  // The known words whose edit distance from `word` is at most `max_distance`, with their
  // distances. An edit inserts, deletes or replaces one letter, or swaps two neighbouring
  // letters (so "recieve" is one edit from "receive").
  struct Match {
    std::u32string word;
    int distance;
  };
  std::vector<Match> within(std::u32string_view word, int max_distance) const;

  std::uint32_t word_count() const;
  std::size_t file_size() const { return size_; }

 private:
  Dictionary() = default;
  int label_of(char32_t c) const;
  bool edges_of(std::uint32_t node, std::uint32_t& first, std::uint32_t& count) const;

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  const std::uint32_t* header_ = nullptr;
  const char32_t* alphabet_ = nullptr;
  const std::uint32_t* nodes_ = nullptr;  // two words per node: first edge, count | final bit
  const std::uint32_t* edges_ = nullptr;  // label index << 22 | target node
};

// Writes a dictionary file from word forms in UTF-8: each is lower-cased; forms joined by
// apostrophes or hyphens add their parts, forms holding any other non-letter are left out (the
// spell-checker only looks up runs of letters).
// Returns the number of distinct words written; throws on failure.
std::size_t build_dictionary_file(const std::vector<std::string>& words,
                                  const std::filesystem::path& path);

}  // namespace velloq::dictionary
