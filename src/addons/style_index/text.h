#pragma once
// Text helpers the style memory's modules share: cuts and lengths in characters (Unicode code
// points), and Unicode case changes.

#include <cstddef>
#include <string>
#include <string_view>

namespace addons::style_index {

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);
// The text lower-cased and upper-cased by Unicode rules.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

}  // namespace addons::style_index
