#include "velloq/dictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace velloq::dictionary {

namespace {

// File layout, all 32-bit little-endian words: header, alphabet (code points, ascending),
// nodes (first edge, edge count | final bit), edges (label index << 22 | target node).
constexpr char MAGIC[8] = {'Q', 'R', 'L', 'D', 'A', 'W', 'G', '1'};
constexpr std::uint32_t FORMAT_VERSION = 1;
constexpr std::size_t HEADER_WORDS = 8;  // magic (2), version, nodes, edges, words, alphabet, root
constexpr std::uint32_t FINAL_BIT = 0x8000'0000u;
constexpr std::uint32_t COUNT_MASK = 0x7FFF'FFFFu;
constexpr int TARGET_BITS = 22;
constexpr std::uint32_t TARGET_MASK = (1u << TARGET_BITS) - 1;
constexpr std::size_t MAX_LABELS = 1u << (32 - TARGET_BITS);

enum HeaderField { VERSION = 2, NODE_COUNT, EDGE_COUNT, WORD_COUNT, ALPHABET_SIZE, ROOT };

// ---- building: the incremental construction of a minimal automaton from sorted words ----

struct State {
  bool final = false;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> edges;  // label, target; ascending
};

class Builder {
 public:
  std::uint32_t root() const { return 0; }
  const std::vector<State>& states() const { return states_; }

  void add(const std::vector<std::uint16_t>& word) {
    std::size_t common = 0;
    while (common < word.size() && common < previous_.size() && word[common] == previous_[common])
      ++common;
    minimize_down_to(common);
    for (std::size_t i = common; i < word.size(); ++i) {
      std::uint32_t next = new_state();
      states_[path_.back()].edges.emplace_back(word[i], next);
      path_.push_back(next);
    }
    states_[path_.back()].final = true;
    previous_ = word;
  }
  void finish() { minimize_down_to(0); }

 private:
  std::uint32_t new_state() {
    if (!free_.empty()) {
      std::uint32_t id = free_.back();
      free_.pop_back();
      states_[id] = State{};
      return id;
    }
    states_.emplace_back();
    return static_cast<std::uint32_t>(states_.size() - 1);
  }

  static std::string signature(const State& s) {
    std::string key(1, s.final ? '\1' : '\0');
    key.reserve(1 + s.edges.size() * 6);
    for (auto [label, target] : s.edges) {
      key.append(reinterpret_cast<const char*>(&label), sizeof label);
      key.append(reinterpret_cast<const char*>(&target), sizeof target);
    }
    return key;
  }

  // The states past `depth` on the previous word's path are complete: each is replaced by an
  // equal registered state, or registered itself.
  void minimize_down_to(std::size_t depth) {
    while (path_.size() > depth + 1) {
      std::uint32_t child = path_.back();
      path_.pop_back();
      std::uint32_t parent = path_.back();
      auto [it, inserted] = register_.try_emplace(signature(states_[child]), child);
      if (!inserted) {
        states_[parent].edges.back().second = it->second;
        states_[child] = State{};
        free_.push_back(child);
      }
    }
  }

  std::vector<State> states_{1};
  std::vector<std::uint32_t> path_{0};
  std::vector<std::uint16_t> previous_;
  std::vector<std::uint32_t> free_;
  std::unordered_map<std::string, std::uint32_t> register_;
};

void put(std::string& out, std::uint32_t v) {
  out.append(reinterpret_cast<const char*>(&v), 4);
}

}  // namespace

std::size_t build_dictionary_file(const std::vector<std::string>& words,
                                  const std::filesystem::path& path) {
  std::vector<std::u32string> forms;
  forms.reserve(words.size());
  for (const std::string& raw : words) {
    const QString lower =
        QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toLower();
    // Words joined by apostrophes or hyphens ("presqu'île", "well-known") add their parts: the
    // spell-checker looks up letter runs, and each part is a valid run. Anything else that is
    // not a letter (a digit, a blank, a leftover affix flag) marks no word form at all.
    std::vector<std::u32string> parts(1);
    bool word_form = !lower.isEmpty();
    for (char32_t c : lower.toUcs4()) {
      if (QChar::isLetter(c)) {
        parts.back().push_back(c);
      } else if (c == U'\'' || c == U'\u2019' || c == U'-') {
        parts.emplace_back();
      } else {
        word_form = false;
        break;
      }
    }
    if (!word_form) continue;
    for (auto& part : parts)
      if (!part.empty()) forms.push_back(std::move(part));
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());

  std::set<char32_t> letters;
  for (const auto& f : forms) letters.insert(f.begin(), f.end());
  if (letters.size() > MAX_LABELS) throw std::runtime_error("too many distinct letters");
  const std::vector<char32_t> alphabet(letters.begin(), letters.end());
  auto index_of = [&](char32_t c) {
    return static_cast<std::uint16_t>(std::lower_bound(alphabet.begin(), alphabet.end(), c) -
                                      alphabet.begin());
  };

  // Label order follows code point order, so sorted words give sorted label sequences.
  Builder builder;
  std::vector<std::uint16_t> labels;
  for (const auto& f : forms) {
    labels.clear();
    for (char32_t c : f) labels.push_back(index_of(c));
    builder.add(labels);
  }
  builder.finish();

  // Breadth-first numbering from the root.
  const auto& states = builder.states();
  std::unordered_map<std::uint32_t, std::uint32_t> number;
  std::vector<std::uint32_t> order;
  std::deque<std::uint32_t> queue{builder.root()};
  number[builder.root()] = 0;
  order.push_back(builder.root());
  while (!queue.empty()) {
    std::uint32_t s = queue.front();
    queue.pop_front();
    for (auto [label, target] : states[s].edges) {
      if (number.try_emplace(target, static_cast<std::uint32_t>(order.size())).second) {
        order.push_back(target);
        queue.push_back(target);
      }
    }
  }
  if (order.size() > TARGET_MASK) throw std::runtime_error("dictionary too large");

  std::string out(MAGIC, sizeof MAGIC);
  std::size_t edge_count = 0;
  for (std::uint32_t s : order) edge_count += states[s].edges.size();
  put(out, FORMAT_VERSION);
  put(out, static_cast<std::uint32_t>(order.size()));
  put(out, static_cast<std::uint32_t>(edge_count));
  put(out, static_cast<std::uint32_t>(forms.size()));
  put(out, static_cast<std::uint32_t>(alphabet.size()));
  put(out, 0);  // root
  for (char32_t c : alphabet) put(out, static_cast<std::uint32_t>(c));
  std::uint32_t first = 0;
  for (std::uint32_t s : order) {
    const State& st = states[s];
    put(out, first);
    put(out, static_cast<std::uint32_t>(st.edges.size()) | (st.final ? FINAL_BIT : 0));
    first += static_cast<std::uint32_t>(st.edges.size());
  }
  for (std::uint32_t s : order)
    for (auto [label, target] : states[s].edges)
      put(out, (static_cast<std::uint32_t>(label) << TARGET_BITS) | number.at(target));

  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
  return forms.size();
}

// ---- reading ----

std::shared_ptr<const Dictionary> Dictionary::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(HEADER_WORDS * 4)) {
    ::close(fd);
    throw std::runtime_error("not a dictionary: " + path.string());
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
  // Lookups jump around the file: read ahead nothing, so only touched pages become resident.
  ::madvise(map, size, MADV_RANDOM);

  std::shared_ptr<Dictionary> d(new Dictionary());
  d->data_ = static_cast<const unsigned char*>(map);
  d->size_ = size;
  d->header_ = reinterpret_cast<const std::uint32_t*>(d->data_);
  const auto* h = d->header_;
  const std::size_t words =
      HEADER_WORDS + h[ALPHABET_SIZE] + 2 * std::size_t{h[NODE_COUNT]} + h[EDGE_COUNT];
  if (std::memcmp(d->data_, MAGIC, sizeof MAGIC) != 0 || h[VERSION] != FORMAT_VERSION ||
      words * 4 != size || h[NODE_COUNT] == 0 || h[ROOT] >= h[NODE_COUNT])
    throw std::runtime_error("not a dictionary: " + path.string());
  d->alphabet_ = reinterpret_cast<const char32_t*>(h + HEADER_WORDS);
  d->nodes_ = h + HEADER_WORDS + h[ALPHABET_SIZE];
  d->edges_ = d->nodes_ + 2 * std::size_t{h[NODE_COUNT]};
  return d;
}

Dictionary::~Dictionary() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

std::uint32_t Dictionary::word_count() const {
  return header_[WORD_COUNT];
}

// A damaged file never leads a lookup outside the mapping: every node and edge index is checked.
bool Dictionary::edges_of(std::uint32_t node, std::uint32_t& first, std::uint32_t& count) const {
  if (node >= header_[NODE_COUNT]) return false;
  first = nodes_[2 * node];
  count = nodes_[2 * node + 1] & COUNT_MASK;
  return first <= header_[EDGE_COUNT] && count <= header_[EDGE_COUNT] - first;
}

int Dictionary::label_of(char32_t c) const {
  const char32_t* end = alphabet_ + header_[ALPHABET_SIZE];
  const char32_t* it = std::lower_bound(alphabet_, end, c);
  return (it != end && *it == c) ? static_cast<int>(it - alphabet_) : -1;
}

bool Dictionary::contains(std::u32string_view word) const {
  std::uint32_t node = header_[ROOT];
  for (char32_t c : word) {
    const int label = label_of(c);
    if (label < 0) return false;
    std::uint32_t first = 0, count = 0;
    if (!edges_of(node, first, count)) return false;
    const std::uint32_t* begin = edges_ + first;
    const std::uint32_t* end = begin + count;
    const std::uint32_t* it = std::lower_bound(
        begin, end, static_cast<std::uint32_t>(label),
        [](std::uint32_t edge, std::uint32_t l) { return (edge >> TARGET_BITS) < l; });
    if (it == end || (*it >> TARGET_BITS) != static_cast<std::uint32_t>(label)) return false;
    node = *it & TARGET_MASK;
    if (node >= header_[NODE_COUNT]) return false;
  }
  return (nodes_[2 * node + 1] & FINAL_BIT) != 0;
}

std::vector<Dictionary::Match> Dictionary::within(std::u32string_view word,
                                                  int max_distance) const {
  std::vector<Match> found;
  const int n = static_cast<int>(word.size());
  const int max_depth = n + max_distance;
  const int width = n + 1;
  // rows[d] holds the distances between the current prefix of length d and every prefix of
  // the word; the row two above serves the swap of neighbouring letters.
  std::vector<int> rows(static_cast<std::size_t>((max_depth + 1) * width));
  for (int j = 0; j <= n; ++j) rows[j] = j;
  std::u32string prefix(static_cast<std::size_t>(max_depth), U'\0');

  std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t node, int depth) {
    std::uint32_t first = 0, count = 0;
    if (depth >= max_depth || !edges_of(node, first, count)) return;
    const int* above = &rows[static_cast<std::size_t>(depth * width)];
    const int* two_above =
        depth >= 1 ? &rows[static_cast<std::size_t>((depth - 1) * width)] : nullptr;
    int* row = &rows[static_cast<std::size_t>((depth + 1) * width)];
    for (std::uint32_t e = first; e < first + count; ++e) {
      const std::uint32_t edge = edges_[e];
      if ((edge >> TARGET_BITS) >= header_[ALPHABET_SIZE]) continue;
      const char32_t c = alphabet_[edge >> TARGET_BITS];
      row[0] = depth + 1;
      int best = row[0];
      for (int j = 1; j <= n; ++j) {
        int v = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (c == word[j - 1] ? 0 : 1)});
        if (two_above && j >= 2 && c == word[j - 2] && prefix[depth - 1] == word[j - 1])
          v = std::min(v, two_above[j - 2] + 1);
        row[j] = v;
        best = std::min(best, v);
      }
      if (best > max_distance) continue;
      prefix[depth] = c;
      const std::uint32_t child = edge & TARGET_MASK;
      if (child >= header_[NODE_COUNT]) continue;
      if ((nodes_[2 * child + 1] & FINAL_BIT) && row[n] <= max_distance)
        found.push_back({prefix.substr(0, depth + 1), row[n]});
      walk(child, depth + 1);
    }
  };
  walk(header_[ROOT], 0);
  return found;
}

}  // namespace velloq::dictionary
