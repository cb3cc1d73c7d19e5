#pragma once
// The local pass of Zizav Azaz Uzire's term rules over every result from the service: the
// user's consistency rules (variants replaced by the preferred term) and blocked terms
// (removed), then a tidy-up of the white space they leave, so the rules hold even when the
// service did not apply them. Runs on the enhancement worker; only reads the settings.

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

// One term per line: trimmed, empty lines and case-folded repeats skipped, in order.
std::vector<std::string> _split_terms(const std::string& text);
// One rule per line: "preferred => variants", "preferred -> variants" or "preferred = variants",
// variants separated by commas.
std::vector<CanonicalRule> _parse_canonical_rules(const std::string& text);
// The pattern that matches a term literally, case-insensitively, not inside a word on a side
// where the term begins or ends with a letter or digit.
std::string _term_pattern(const std::string& term);

// Applies the rules of the live settings to `result`; `input` (the request's text) is not
// used. Returns `result` unchanged when the add-on is off or anything fails.
std::string _apply_local_swg_terms(const std::string& result, const std::string& input,
                                   const json& settings);

}  // namespace velloq::term_rules
