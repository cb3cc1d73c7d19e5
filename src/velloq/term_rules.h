#pragma once
// The local pass of Zizav Azaz Uzire's term rules over every result from the service: the
// user's consistency rules (variants replaced by the preferred term) and blocked terms
// (removed), then a tidy-up of the white space they leave, so the rules hold even when the
// service did not apply them. Runs on the enhancement worker; only reads the settings.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velloq::term_rules {

using json = nlohmann::ordered_json;

struct CanonicalRule {
  std::string preferred;
  std::vector<std::string> variants;
  bool operator==(const CanonicalRule&) const = default;
};

// No cap on a count or a length: the local pass reads the options whole.
inline constexpr std::size_t NO_LIMIT = static_cast<std::size_t>(-1);
// Longest term and most variants per rule that a request carries.
inline constexpr std::size_t TERM_MAX_LEN = 80;
inline constexpr std::size_t RULE_MAX_VARIANTS = 20;

// One term per line: trimmed, empty lines skipped, a line longer than `max_len` characters cut
// to that length and trimmed again, case-folded repeats skipped (the first form wins), at most
// `limit` terms, in order.
std::vector<std::string> _split_lines(const std::string& text, std::size_t limit = 100,
                                      std::size_t max_len = TERM_MAX_LEN);
// The local pass's form: no limits.
std::vector<std::string> _split_terms(const std::string& text);
// One rule per line: "preferred => variants", "preferred -> variants" or "preferred = variants",
// variants separated by commas; at most `limit` rules, terms cut to `max_len` characters and at
// most `max_variants` variants per rule.
std::vector<CanonicalRule> _parse_canonical_rules(const std::string& text, std::size_t limit = 60,
                                                  std::size_t max_len = TERM_MAX_LEN,
                                                  std::size_t max_variants = RULE_MAX_VARIANTS);
// The pattern that matches a term literally, case-insensitively, not inside a word on a side
// where the term begins or ends with a letter or digit.
std::string _term_pattern(const std::string& term);

// Applies the rules of the live settings to `result`; `input` (the request's text) is not
// used. Returns `result` unchanged when the add-on is off or anything fails.
std::string _apply_local_swg_terms(const std::string& result, const std::string& input,
                                   const json& settings);

}  // namespace velloq::term_rules
