#pragma once
// Exact number and text semantics the program relies on everywhere: one helper each, so that
// rounding, counting and truth tests never differ between modules.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velloq::utils {

using json = nlohmann::ordered_json;

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double x);
// Rounds to `digits` decimal places, halves to the even neighbour, judged on the exact binary
// value (so 2.675, stored as 2.67499..., gives 2.67 and 0.125 gives 0.12).
double round_half_even(double x, int digits);
// Cuts toward zero (-2.7 -> -2).
double cut_toward_zero(double x);

// Number of Unicode code points in UTF-8 text (not bytes, not UTF-16 units). A malformed byte
// counts as one code point, so the count never exceeds the byte length.
std::size_t code_point_length(std::string_view utf8);

// Text that came from elsewhere (a service reply's body or message), as it may be shown in a
// window or written to the log: at most `max_chars` code points, followed by "…" when it was
// cut. Shown as plain text wherever it is shown, so markup in it stays text.
inline constexpr std::size_t SERVICE_TEXT_MAX_CHARS = 300;
std::string bounded_text(std::string_view text, std::size_t max_chars = SERVICE_TEXT_MAX_CHARS);

// Truth value of a JSON value: false, 0, 0.0, "", null, [] and {} are false; all else is true.
bool truthy(const json& value);

// Whole-number conversion: whole numbers as they are, true/false as 1/0, finite fractions cut
// toward zero, and text holding an optionally signed run of digits (blanks around it and single
// underscores between digits allowed). Anything else, or a value out of range, gives nothing.
std::optional<std::int64_t> whole_number(const json& value);

// Text without leading and trailing white space (blanks, tabs, line breaks, form feeds).
std::string trim(std::string_view text);
// Appends one code point as UTF-8; a surrogate or out-of-range value becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
// Decodes UTF-8, dropping every byte that is not part of a valid sequence (overlong forms,
// surrogates and values beyond U+10FFFF included).
std::u32string decode_utf8_lossy(std::string_view utf8);
// The white space words are split at: ASCII spaces and separators, and the Unicode spaces.
bool is_white_space(char32_t c);
// Encodes code points as UTF-8 (each as append_utf8 does).
std::string encode_utf8(std::u32string_view code_points);
std::string to_lower_ascii(std::string_view text);
// Text trimmed of Unicode white space and lower-cased by Unicode rules: the one form an account
// key (an e-mail address) takes wherever per-account values are stored or looked up.
std::string lower_trimmed(std::string_view text);

}  // namespace velloq::utils
