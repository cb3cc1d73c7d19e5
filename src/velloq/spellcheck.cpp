#include "velloq/spellcheck.h"

#include <unistd.h>

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "core/resources.h"
#include "velloq/utils.h"

namespace velloq::spellcheck {

namespace {

constexpr int MAX_EDIT_DISTANCE = 2;
// Runs this short are never corrected: too many words lie within two edits of them.
constexpr std::size_t MAX_UNCHECKED_LENGTH = 4;
constexpr const char* DICTIONARY_SUFFIX = ".dawg";
constexpr const char* DICTIONARY_FOLDER = "dictionaries";
constexpr const char* FALLBACK_LANGUAGE = "en";

constexpr std::array<const char*, 8> LLM_MODES = {"fast",   "smart",  "casual",  "formal",
                                                  "manual", "refine", "concise", "translate"};

constexpr std::array<std::pair<const char*, const char*>, 6> LANGUAGE_NAMES = {{
    {"english", "en"},
    {"portuguese", "pt"},
    {"spanish", "es"},
    {"french", "fr"},
    {"german", "de"},
    {"italian", "it"},
}};

// Whole-word, case-sensitive, applied in this order.
constexpr std::array<std::pair<const char*, const char*>, 16> ENGLISH_CONTRACTIONS = {{
    {"Ive", "I've"},
    {"Im", "I'm"},
    {"im", "I'm"},
    {"dont", "don't"},
    {"isnt", "isn't"},
    {"arent", "aren't"},
    {"wasnt", "wasn't"},
    {"werent", "weren't"},
    {"hasnt", "hasn't"},
    {"havent", "haven't"},
    {"hadnt", "hadn't"},
    {"wouldnt", "wouldn't"},
    {"couldnt", "couldn't"},
    {"shouldnt", "shouldn't"},
    {"didnt", "didn't"},
    {"doesnt", "doesn't"},
}};

struct Cache {
  std::mutex mutex;
  std::filesystem::path dir;  // empty: not chosen yet
  std::map<std::string, std::shared_ptr<const dictionary::Dictionary>> open;  // null: failed
};

Cache& cache() {
  static Cache c;
  return c;
}

// The dictionaries folder of the first data folder that holds the fallback language's file;
// without one, the installed data folder's, so what is missing is looked for where it belongs.
std::filesystem::path default_dictionary_dir() {
  std::error_code ec;
  const std::string probe = std::string(FALLBACK_LANGUAGE) + DICTIONARY_SUFFIX;
  for (const auto& data : core::_data_dirs()) {
    const auto dir = data / DICTIONARY_FOLDER;
    if (std::filesystem::exists(dir / probe, ec)) return dir;
  }
  return core::_installed_data_dir() / DICTIONARY_FOLDER;
}

std::filesystem::path dir_locked(Cache& c) {
  if (c.dir.empty()) c.dir = default_dictionary_dir();
  return c.dir;
}

const std::vector<std::pair<QRegularExpression, QString>>& contraction_patterns() {
  static const auto patterns = [] {
    std::vector<std::pair<QRegularExpression, QString>> out;
    for (auto [wrong, right] : ENGLISH_CONTRACTIONS)
      out.emplace_back(QRegularExpression(QStringLiteral("\\b") + QString::fromLatin1(wrong) +
                                              QStringLiteral("\\b"),
                                          QRegularExpression::UseUnicodePropertiesOption),
                       QString::fromLatin1(right));
    return out;
  }();
  return patterns;
}

bool all_capitals(const std::u32string& run) {
  for (char32_t c : run)
    if (!QChar::isUpper(c)) return false;
  return true;
}

std::u32string lower(const std::u32string& run) {
  const QString q = QString::fromUcs4(run.data(), static_cast<qsizetype>(run.size())).toLower();
  const auto points = q.toUcs4();
  return std::u32string(points.begin(), points.end());
}

// The one sure correction of an unknown word, or nothing.
std::optional<std::u32string> correction(const dictionary::Dictionary& dict,
                                         const std::u32string& word) {
  std::vector<dictionary::Dictionary::Match> near = dict.within(word, 1);
  if (near.empty()) near = dict.within(word, MAX_EDIT_DISTANCE);
  if (near.size() != 1 || near.front().word == word) return std::nullopt;
  return near.front().word;
}

}  // namespace

const std::vector<std::string>& LANGUAGE_CODES() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> out;
    for (auto [name, code] : LANGUAGE_NAMES) out.emplace_back(code);
    return out;
  }();
  return codes;
}

bool mode_needs_llm(const json& mode) {
  if (!mode.is_string()) return false;
  const std::string name = QString::fromStdString(mode.get<std::string>()).toLower().toStdString();
  if (name.empty()) return false;
  for (const char* m : LLM_MODES)
    if (name.find(m) != std::string::npos) return true;
  return false;
}

std::string language_code(const std::string& lang) {
  const std::string name = QString::fromStdString(lang).toLower().toStdString();
  for (auto [english_name, code] : LANGUAGE_NAMES)
    if (name == english_name) return code;
  return FALLBACK_LANGUAGE;
}

std::filesystem::path dictionary_dir() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return dir_locked(c);
}

void set_dictionary_dir(std::filesystem::path dir) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.dir = std::move(dir);
  c.open.clear();
}

std::shared_ptr<const dictionary::Dictionary> load_dictionary(const std::string& code) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (auto it = c.open.find(code); it != c.open.end()) return it->second;
  std::shared_ptr<const dictionary::Dictionary> dict;
  try {
    dict = dictionary::Dictionary::open(dir_locked(c) / (code + DICTIONARY_SUFFIX));
  } catch (const std::exception&) {
    dict = nullptr;
  }
  c.open.emplace(code, dict);
  return dict;
}

bool spellchecker_available() {
  std::error_code ec;
  const std::filesystem::path dir = dictionary_dir();
  for (const std::string& code : LANGUAGE_CODES())
    if (std::filesystem::exists(dir / (code + DICTIONARY_SUFFIX), ec)) return true;
  return false;
}

std::string rule_based_spellcheck(const std::string& text, const std::string& lang) {
  if (!spellchecker_available()) return text;
  const std::string code = language_code(lang);
  std::shared_ptr<const dictionary::Dictionary> dict = load_dictionary(code);
  if (!dict) dict = load_dictionary(FALLBACK_LANGUAGE);
  if (!dict) return text;

  QString working = QString::fromStdString(text);
  if (code == FALLBACK_LANGUAGE)
    for (const auto& [pattern, replacement] : contraction_patterns())
      working.replace(pattern, replacement);

  const auto points = working.toUcs4();
  std::u32string out;
  out.reserve(static_cast<std::size_t>(points.size()));
  std::size_t i = 0;
  const std::size_t n = static_cast<std::size_t>(points.size());
  while (i < n) {
    if (!QChar::isLetter(points[i])) {
      out.push_back(points[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < n && QChar::isLetter(points[end])) ++end;
    std::u32string run(points.begin() + static_cast<qsizetype>(i),
                       points.begin() + static_cast<qsizetype>(end));
    i = end;
    if (run.size() <= MAX_UNCHECKED_LENGTH || all_capitals(run)) {
      out += run;
      continue;
    }
    const std::u32string word = lower(run);
    if (dict->contains(word)) {
      out += run;
      continue;
    }
    std::optional<std::u32string> fix = correction(*dict, word);
    if (!fix) {
      out += run;
      continue;
    }
    if (QChar::isUpper(run.front())) (*fix)[0] = QChar::toUpper((*fix)[0]);
    out += *fix;
  }
  return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size())).toStdString();
}

}  // namespace velloq::spellcheck
