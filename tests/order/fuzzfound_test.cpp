#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "order/convert.h"
#include "order/cp950.h"

// Inputs the fuzz targets in fuzz/ came up with, kept as cases.
namespace {

using order::CanEncodeCp950;
using order::Cp950ToUtf8;
using order::Utf8ToCp950;

// fuzz_cp950 found U+E0000 (F3 A0 80 80), a language tag character: encodable
// text came back without it. iconv writes nothing for the tag characters
// U+E0000-U+E007F and does not count them (the Windows build does the same),
// so they vanish from the code page 950 form; the characters around them stay.
TEST(FuzzFoundTest, LanguageTagCharactersVanishUncounted) {
  struct Case {
    std::string utf8;
    std::string cp950;
  };
  const Case cases[] = {
      {"\xF3\xA0\x80\x80", ""},                      // the input found, U+E0000
      {"\xF3\xA0\x81\xBF", ""},                      // U+E007F, the last one
      {"a\xF3\xA0\x80\x81.jpg", "a.jpg"},            // U+E0001 inside a name
      {"\xE4\xB8\xAD\xF3\xA0\x81\xBF", "\xA4\xA4"},  // "中" and U+E007F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp950);
    std::size_t unconvertible = 99;
    EXPECT_EQ(Utf8ToCp950(c.utf8, &unconvertible), c.cp950);
    EXPECT_EQ(unconvertible, 0u);
    EXPECT_TRUE(CanEncodeCp950(c.utf8));
  }
  EXPECT_EQ(Cp950ToUtf8("\xA4\xA4"), "\xE4\xB8\xAD");
}

// Beside the tag block a character without a form is a counted '?' as ever.
TEST(FuzzFoundTest, TheTagBlocksNeighboursAreCounted) {
  for (const std::string utf8 : {"\xF3\xA0\x82\x80", "\xF3\x9F\xBF\xBF"}) {  // U+E0080, U+DFFFF
    std::size_t unconvertible = 0;
    EXPECT_EQ(Utf8ToCp950(utf8, &unconvertible), "?");
    EXPECT_EQ(unconvertible, 1u);
    EXPECT_FALSE(CanEncodeCp950(utf8));
  }
}

// fuzz_convert stopped first at "\0\0\0" "5y" (what() ends a message at its
// first NUL, which the target now allows for): text with NUL bytes is no
// number, wherever the NUL stands.
TEST(FuzzFoundTest, NulBytesMakeNoNumber) {
  const std::string texts[] = {
      std::string("\0\0\0"
                  "5y",
                  5),
      std::string("5\0", 2),
      std::string("\0"
                  "5",
                  2),
  };
  for (const std::string& text : texts) {
    EXPECT_THROW(order::StrToInt(text), order::ConversionError);
    EXPECT_THROW(order::StrToFloat(text), order::ConversionError);
  }
}

}  // namespace
