#include "velloq/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using velloq::utils::json;
namespace u = velloq::utils;

TEST(RoundHalfEven, WholeNumbersTiesGoToTheEvenNeighbour) {
  const struct {
    double in, out;
  } cases[] = {
      {0.5, 0.0},       {1.5, 2.0},   {2.5, 2.0},           {3.5, 4.0},
      {-0.5, -0.0},     {-1.5, -2.0}, {-2.5, -2.0},         {2.4999999, 2.0},
      {2.5000001, 3.0}, {7.0, 7.0},   {1e16 + 1, 1e16 + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(u::round_half_even(c.in), c.out) << c.in;
}

TEST(RoundHalfEven, DecimalPlacesJudgeTheExactBinaryValue) {
  const struct {
    double in;
    int digits;
    double out;
  } cases[] = {
      {0.125, 2, 0.12},  // an exact tie: even neighbour
      {0.375, 2, 0.38},  // an exact tie: even neighbour upward
      {2.675, 2, 2.67},  // stored just below the tie
      {1.005, 2, 1.0},   // stored just below the tie
      {61.25, 1, 61.2},  // an exact tie
      {61.35, 1, 61.4},  // stored just above the tie
      {-0.125, 2, -0.12}, {1234.5, 0, 1234.0}, {1250.0, -2, 1200.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(u::round_half_even(c.in, c.digits), c.out) << c.in << " to " << c.digits;
  }
  EXPECT_TRUE(std::isnan(u::round_half_even(std::nan(""), 2)));
}

TEST(CutTowardZero, DropsTheFraction) {
  EXPECT_EQ(u::cut_toward_zero(2.7), 2.0);
  EXPECT_EQ(u::cut_toward_zero(-2.7), -2.0);
  EXPECT_EQ(u::cut_toward_zero(-0.2), 0.0);
}

TEST(CodePointLength, CountsCodePointsNotBytesOrUnits) {
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},        // é is two bytes
      {"\xe2\x80\x99", 1},       // typographic apostrophe, three bytes
      {"\xf0\x9f\x98\x80!", 2},  // an emoji is one code point (two UTF-16 units)
      {"\xc3", 1},               // a cut sequence counts as one
      {"\x80\x80", 2},           // stray continuation bytes count one each
      {"a\xe2\x80", 3},          // truncated three-byte sequence: each byte alone
  };
  for (const auto& c : cases) EXPECT_EQ(u::code_point_length(c.text), c.count) << c.text;
}

TEST(BoundedText, CutsAtACodePointAndMarksTheCut) {
  const struct {
    std::string text;
    std::size_t max;
    std::string bounded;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},                               // at the bound: whole
      {"abcd", 3, "abc\xe2\x80\xa6"},                  // past it: cut, then "…"
      {"caf\xc3\xa9s", 4, "caf\xc3\xa9\xe2\x80\xa6"},  // a two-byte character kept whole
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1,
       "\xf0\x9f\x98\x80\xe2\x80\xa6"},             // never inside a sequence
      {"<b>bold</b>", 3, "<b>\xe2\x80\xa6"},        // markup is only characters
      {"\xff\xfe\xfd", 2, "\xff\xfe\xe2\x80\xa6"},  // a malformed byte counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(u::bounded_text(c.text, c.max), c.bounded) << c.text;
  EXPECT_EQ(u::code_point_length(u::bounded_text(std::string(10'000'000, 'x'))),
            u::SERVICE_TEXT_MAX_CHARS + 1);
}

TEST(DecodeUtf8Lossy, KeepsValidSequencesAndDropsEveryOtherByte) {
  const struct {
    std::string text;
    std::u32string points;
  } cases[] = {
      {"caf\xc3\xa9", U"caf\u00e9"},
      {"\xf0\x9f\x98\x80!", U"\U0001F600!"},
      {"a\xff"
       "b",
       U"ab"},                    // a byte that starts nothing
      {"a\xe2\x80", U"a"},        // a cut sequence at the end
      {"\xe2\x80x", U"x"},        // ... in the middle
      {"\xc0\xaf", U""},          // an overlong form of "/"
      {"\xed\xa0\x80z", U"z"},    // an encoded surrogate
      {"\xf4\x90\x80\x80", U""},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(u::decode_utf8_lossy(c.text), c.points) << c.text;
}

TEST(Truthy, FollowsTheTruthValueOfJsonValues) {
  const struct {
    json value;
    bool truth;
  } cases[] = {
      {json(nullptr), false},
      {json(false), false},
      {json(true), true},
      {json(0), false},
      {json(0u), false},
      {json(0.0), false},
      {json(-0.0), false},
      {json(2), true},
      {json(-1), true},
      {json(0.1), true},
      {json(""), false},
      {json(" "), true},
      {json("0"), true},
      {json::array(), false},
      {json::array({0}), true},
      {json::object(), false},
      {json::object({{"a", nullptr}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(u::truthy(c.value), c.truth) << c.value.dump();
}

TEST(WholeNumber, ConvertsLikeIntegerConversion) {
  const struct {
    json value;
    std::optional<std::int64_t> out;
  } cases[] = {
      {json(42), 42},
      {json(-7), -7},
      {json(true), 1},
      {json(false), 0},
      {json(3.99), 3},
      {json(-3.99), -3},
      {json("12"), 12},
      {json("  -12\n"), -12},
      {json("+5"), 5},
      {json("1_000"), 1000},
      {json("1__000"), std::nullopt},
      {json("_1"), std::nullopt},
      {json("12.5"), std::nullopt},
      {json(""), std::nullopt},
      {json("abc"), std::nullopt},
      {json("99999999999999999999"), std::nullopt},
      {json("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
      {json(std::numeric_limits<double>::infinity()), std::nullopt},
      {json(1e300), std::nullopt},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(u::whole_number(c.value), c.out) << c.value.dump();
}

TEST(Trim, RemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(u::trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(u::trim("   "), "");
  EXPECT_EQ(u::to_lower_ascii("CtRl+]"), "ctrl+]");
}

TEST(AppendUtf8, EncodesEveryPlaneAndReplacesWhatIsNoCodePoint) {
  const struct {
    char32_t cp;
    const char* utf8;
  } cases[] = {
      {U'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate half
      {0x110000, "\xEF\xBF\xBD"},  // beyond the last plane
  };
  for (const auto& c : cases) {
    std::string out = "x";
    u::append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.utf8) << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
