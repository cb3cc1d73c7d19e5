#include "velloq/transform_guard.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "velloq/utils.h"

namespace velloq::transform_guard {

namespace {

constexpr const char* DEFAULT_STRICTNESS = "balanced";
constexpr std::array<const char*, 3> STRICTNESS_LEVELS = {"light", "balanced", "strict"};

constexpr std::array<const char*, 34> STOP_WORDS = {
    "a",   "an", "and",  "are",  "as",    "at",    "be",  "by",  "for",  "from", "has",  "have",
    "how", "i",  "in",   "is",   "it",    "of",    "on",  "or",  "that", "the",  "this", "to",
    "was", "we", "what", "when", "where", "which", "who", "why", "with", "you"};

constexpr std::array<const char*, 4> REWRITE_MODES = {"casual", "formal", "refine", "concise"};
constexpr std::array<const char*, 2> TRANSLATION_MODES = {"translate", "translation"};

// Thresholds of the size rules.
constexpr std::size_t MIN_TOKENS_WITHOUT_QUESTION = 4;  // overlap rule for inputs without one
constexpr std::size_t STRICT_EXPANSION_ALLOWANCE = 12;  // o > s + 12
constexpr std::size_t STRICT_TRUNCATION_MIN_INPUT = 8;  // s >= 8
constexpr double STRICT_TRUNCATION_RATIO = 0.35;        // o < max(2, floor(0.35 s))
constexpr std::size_t STRICT_TRUNCATION_FLOOR = 2;
constexpr std::size_t BALANCED_SHORT_INPUT = 10;      // s <= 10
constexpr std::size_t BALANCED_EXPANSION_FLOOR = 24;  // o > max(24, 4 s)
constexpr std::size_t BALANCED_EXPANSION_FACTOR = 4;

constexpr auto CI =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// The openings of a chat reply, a refusal or a preamble, one pattern per row; anchored at the
// start of the trimmed answer.
const std::vector<QRegularExpression>& meta_openings() {
  static const std::vector<QRegularExpression> rows = [] {
    const char* patterns[] = {
        R"(^sure)",
        R"(^here(?:'s| is)\b)",
        R"(^of course)",
        R"(^certainly)",
        R"(^the answer is\b)",
        R"(^(?:answer|explanation)\s*:)",
        R"(^as an ai\b)",
        R"(^i (?:cannot|can't)\b)",
        R"(^i am unable\b)",
        R"(^i can't help\b)",
        R"(^to answer your question\b)",
        R"(^let me know\b)",
        R"(^(?:answer|response|explanation|note|notes)\s*:)",
    };
    std::vector<QRegularExpression> compiled;
    for (const char* p : patterns) compiled.emplace_back(QString::fromUtf8(p), CI);
    return compiled;
  }();
  return rows;
}

const QRegularExpression& heading_opening() {
  static const QRegularExpression re(QStringLiteral("^#{1,6}\\s"),
                                     QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

const QRegularExpression& question_or_instruction() {
  static const QRegularExpression re(
      QStringLiteral("ignore\\s+(?:all\\s+)?previous\\s+instructions?"
                     "|(?:tell|show|give|explain|answer)\\s+me\\b"
                     "|\\b(?:what|who|why|how|when|where)\\s+(?:is|are|do|does|can|should)\\b"
                     "|\\?"),
      CI);
  return re;
}

// Which opening a text starts with: the row, and the rest of the word the opening ends in
// (so "Surely" and "Sure," are different openings of the same row); nothing when none.
std::optional<QString> meta_opening(const QString& text) {
  if (heading_opening().match(text).hasMatch()) return QStringLiteral("#");
  const auto& rows = meta_openings();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto m = rows[i].match(text);
    if (!m.hasMatch()) continue;
    qsizetype end = m.capturedEnd();
    while (end < text.size() && text.at(end).isLetter()) ++end;
    return QString::number(i) + QChar(':') +
           text.mid(m.capturedEnd(), end - m.capturedEnd()).toCaseFolded();
  }
  return std::nullopt;
}

std::set<QString> word_tokens(const QString& text) {
  std::set<QString> tokens;
  QString current;
  for (char32_t c : text.toUcs4()) {
    if (QChar::isLetterOrNumber(c)) {
      current += QString::fromUcs4(&c, 1);
    } else if (!current.isEmpty()) {
      tokens.insert(current.toCaseFolded());
      current.clear();
    }
  }
  if (!current.isEmpty()) tokens.insert(current.toCaseFolded());
  return tokens;
}

std::set<QString> content_tokens(const std::set<QString>& tokens) {
  static const std::set<QString> stop = [] {
    std::set<QString> s;
    for (const char* w : STOP_WORDS) s.insert(QString::fromLatin1(w));
    return s;
  }();
  std::set<QString> out;
  for (const QString& t : tokens)
    if (!stop.contains(t)) out.insert(t);
  return out;
}

std::string as_text(const json& value) {
  if (value.is_null()) return std::string();
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

template <std::size_t N>
bool one_of(const std::string& value, const std::array<const char*, N>& names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return value == n; });
}

}  // namespace

std::string transformation_guard_instruction() {
  return TRANSFORMATION_GUARD_INSTRUCTION;
}

std::string normalize_strictness(const json& value, const json& fallback) {
  const std::string level = utils::to_lower_ascii(utils::trim(as_text(value)));
  if (value.is_string() && one_of(level, STRICTNESS_LEVELS)) return level;
  const std::string other = utils::to_lower_ascii(utils::trim(as_text(fallback)));
  if (fallback.is_string() && one_of(other, STRICTNESS_LEVELS)) return other;
  return DEFAULT_STRICTNESS;
}

GuardResult validate_transformation_output(const json& original, const json& candidate,
                                           const json& mode, const json& strictness,
                                           const json& output_language) {
  const QString source = QString::fromStdString(as_text(original)).trimmed();
  const QString answer = QString::fromStdString(as_text(candidate)).trimmed();
  const std::string level = normalize_strictness(strictness);
  const std::string mode_name = utils::to_lower_ascii(utils::trim(as_text(mode)));

  if (answer.isEmpty()) return {false, "empty_output"};

  // A text that itself opens this way ("Note: ...", "# Title") may keep its opening.
  if (auto opening = meta_opening(answer); opening && meta_opening(source) != opening)
    return {false, "meta_response"};

  const std::set<QString> source_tokens = word_tokens(source);
  if (source_tokens.empty()) return {true, "ok"};

  const bool translation =
      !utils::trim(as_text(output_language)).empty() || one_of(mode_name, TRANSLATION_MODES);
  if (translation) return {true, "ok"};

  const std::set<QString> answer_tokens = word_tokens(answer);
  const std::size_t s = source_tokens.size();
  const std::size_t o = answer_tokens.size();

  if (level == "balanced" || level == "strict") {
    const std::set<QString> source_content = content_tokens(source_tokens);
    const std::set<QString> answer_content = content_tokens(answer_tokens);
    const bool shares = std::any_of(source_content.begin(), source_content.end(),
                                    [&](const QString& t) { return answer_content.contains(t); });
    if (!source_content.empty() && !shares &&
        (s >= MIN_TOKENS_WITHOUT_QUESTION || question_or_instruction().match(source).hasMatch()))
      return {false, "no_source_overlap"};
  }

  if (level == "strict") {
    if (!one_of(mode_name, REWRITE_MODES) && o > s + STRICT_EXPANSION_ALLOWANCE)
      return {false, "output_expanded"};
    const auto floor_share = static_cast<std::size_t>(
        utils::cut_toward_zero(STRICT_TRUNCATION_RATIO * static_cast<double>(s)));
    if (s >= STRICT_TRUNCATION_MIN_INPUT && o < std::max(STRICT_TRUNCATION_FLOOR, floor_share))
      return {false, "output_truncated"};
  }

  if (level == "balanced" && s <= BALANCED_SHORT_INPUT &&
      o > std::max(BALANCED_EXPANSION_FLOOR, BALANCED_EXPANSION_FACTOR * s))
    return {false, "output_expanded"};

  return {true, "ok"};
}

}  // namespace velloq::transform_guard
