#include "velloq/term_rules.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <set>

#include "velloq/utils.h"

namespace velloq::term_rules {

namespace {

constexpr const char* ADDON_KEY = "smart_word_guard";
constexpr const char* BLOCKED_TERMS_OPTION = "blocked_terms_text";
constexpr const char* CANONICAL_TERMS_OPTION = "canonical_terms_text";
constexpr const char* STRICTNESS_OPTION = "strictness";
// Separators of a rule line, tried in this order.
constexpr const char* RULE_SEPARATORS[] = {"=>", "->", "="};

constexpr auto PATTERN_OPTIONS =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string s(const QString& q) {
  return q.toStdString();
}

// Lines without carriage returns, trimmed, empty ones left out.
std::vector<QString> clean_lines(const std::string& text) {
  QString all = q(text);
  all.remove(QChar('\r'));
  std::vector<QString> lines;
  for (const QString& line : all.split(QChar('\n'))) {
    QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines.push_back(trimmed);
  }
  return lines;
}

// The first `max_len` characters (code points) of `text`.
QString cut(const QString& text, std::size_t max_len) {
  if (max_len == NO_LIMIT) return text;
  const auto points = text.toUcs4();
  if (static_cast<std::size_t>(points.size()) <= max_len) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                           static_cast<qsizetype>(max_len));
}

bool is_letter_or_digit(char32_t c) {
  return QChar::isLetterOrNumber(c);
}

// Every match of the pattern replaced by `literal`, taken as it is (no group references).
QString replace_literally(const QString& text, const QRegularExpression& pattern,
                          const QString& literal) {
  QString out;
  qsizetype last = 0;
  auto it = pattern.globalMatch(text);
  while (it.hasNext()) {
    auto m = it.next();
    if (m.capturedLength() == 0) continue;
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += literal;
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

std::string text_option(const json& options, const char* name) {
  auto it = options.find(name);
  return (it != options.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> _split_lines(const std::string& text, std::size_t limit,
                                      std::size_t max_len) {
  std::vector<std::string> terms;
  std::set<QString> taken;
  for (const QString& line : clean_lines(text)) {
    if (terms.size() >= limit) break;
    const QString term = cut(line, max_len).trimmed();
    if (term.isEmpty()) continue;
    if (!taken.insert(term.toCaseFolded()).second) continue;
    terms.push_back(s(term));
  }
  return terms;
}

std::vector<std::string> _split_terms(const std::string& text) {
  return _split_lines(text, NO_LIMIT, NO_LIMIT);
}

std::vector<CanonicalRule> _parse_canonical_rules(const std::string& text, std::size_t limit,
                                                  std::size_t max_len, std::size_t max_variants) {
  std::vector<CanonicalRule> rules;
  for (const QString& line : clean_lines(text)) {
    if (rules.size() >= limit) break;
    qsizetype at = -1;
    qsizetype width = 0;
    for (const char* sep : RULE_SEPARATORS) {
      at = line.indexOf(QLatin1String(sep));
      if (at >= 0) {
        width = static_cast<qsizetype>(std::char_traits<char>::length(sep));
        break;
      }
    }
    if (at < 0) continue;
    const QString preferred = line.left(at).trimmed();
    if (preferred.isEmpty()) continue;
    std::vector<QString> variants;
    std::set<QString> taken;
    for (const QString& item : line.mid(at + width).split(QChar(','))) {
      const QString trimmed = item.trimmed();
      if (trimmed.isEmpty()) continue;
      const QString variant = cut(trimmed, max_len);
      if (!taken.insert(variant.toCaseFolded()).second) continue;
      if (variant == preferred) continue;
      variants.push_back(variant);
    }
    if (variants.empty()) continue;
    if (variants.size() == 1 && variants[0].toCaseFolded() == preferred.toCaseFolded()) {
      // "iphone = iPhone": the one spelling that differs only in case is the one meant.
      rules.push_back({s(cut(variants[0], max_len)), {s(cut(preferred, max_len))}});
      continue;
    }
    CanonicalRule rule{s(cut(preferred, max_len)), {}};
    for (const QString& v : variants) {
      if (rule.variants.size() >= max_variants) break;
      rule.variants.push_back(s(v));
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::string _term_pattern(const std::string& term) {
  const QString t = q(term);
  const auto points = t.toUcs4();
  QString pattern = QRegularExpression::escape(t);
  if (!points.isEmpty() && is_letter_or_digit(points.front()))
    pattern.prepend(QStringLiteral("(?<![\\p{L}\\p{N}_])"));
  if (!points.isEmpty() && is_letter_or_digit(points.back()))
    pattern.append(QStringLiteral("(?![\\p{L}\\p{N}_])"));
  return s(pattern);
}

std::string _apply_local_swg_terms(const std::string& result, const std::string& /*input*/,
                                   const json& settings) {
  try {
    if (!settings.is_object()) return result;
    auto switches = settings.find("addons");
    if (switches == settings.end() || !switches->is_object()) return result;
    auto on = switches->find(ADDON_KEY);
    if (on == switches->end() || !utils::truthy(*on)) return result;

    json options = json::object();
    if (auto configs = settings.find("addons_config");
        configs != settings.end() && configs->is_object()) {
      if (auto it = configs->find(ADDON_KEY); it != configs->end() && it->is_object())
        options = *it;
    }
    const std::string strictness =
        utils::to_lower_ascii(utils::trim(text_option(options, STRICTNESS_OPTION)));
    const bool apply_rules = strictness != "light";  // unknown or missing counts as balanced

    QString text = q(result);
    if (apply_rules) {
      for (const CanonicalRule& rule : _parse_canonical_rules(
               text_option(options, CANONICAL_TERMS_OPTION), NO_LIMIT, NO_LIMIT, NO_LIMIT)) {
        const QString preferred = q(rule.preferred);
        for (const std::string& variant : rule.variants) {
          QRegularExpression pattern(q(_term_pattern(variant)), PATTERN_OPTIONS);
          if (!pattern.isValid()) return result;
          text = replace_literally(text, pattern, preferred);
        }
      }
    }
    for (const std::string& term : _split_terms(text_option(options, BLOCKED_TERMS_OPTION))) {
      QRegularExpression pattern(q(_term_pattern(term)), PATTERN_OPTIONS);
      if (!pattern.isValid()) return result;
      text = replace_literally(text, pattern, QString());
    }

    static const QRegularExpression blank_runs(QStringLiteral("[ \\t]{2,}"));
    static const QRegularExpression space_before_sign(
        QStringLiteral("\\s+([,.;:!?])"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression many_line_feeds(QStringLiteral("\\n{3,}"));
    text.replace(blank_runs, QStringLiteral(" "));
    text.replace(space_before_sign, QStringLiteral("\\1"));
    text.replace(many_line_feeds, QStringLiteral("\n\n"));
    return s(text.trimmed());
  } catch (...) {
    return result;
  }
}

}  // namespace velloq::term_rules
