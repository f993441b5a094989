/*
 * Checks the conversion between UTF-8 and code page 950 in both directions. Tables cover texts
 * that survive the round trip, characters that become '?' and are counted, and bytes that decode
 * to U+FFFD. IsValidUtf8 judges decoder output independently of the code under test, which allows
 * a run over all byte pairs without a table of results. The last two tests repeat conversions
 * under several process locales and on four threads at once.
 */
#include "order/cp950.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

using order::CanEncodeCp950;
using order::Cp950ToUtf8;
using order::Utf8ToCp950;

// Must stay above kBadCp950, whose entries are built from it: such globals are initialized in the
// order of their definitions.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    // Bounds for the second byte alone; later bytes may be anything from 0x80 to 0xBF. The lead
    // bytes E0, ED, F0 and F4 narrow them.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
      // surrogate. In the same way F0 needs at least 90, and F4 at most 8F to stay within
      // U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Lands here for 80 to BF, which cannot start a character, for C0 and C1, which only begin
      // overlong forms, and for F5 to FF.
      return false;
    }
    // Refuses a character cut off at the end, before the loop below would read past the string.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

// Texts that code page 950 holds, with their bytes.
struct RoundTrip {
  const char* utf8;
  std::string cp950;
};

// In several entries the second byte of a character is 0x5C, the same as a backslash. The path
// entry mixes real backslashes with Chinese characters, so a conversion that treats that byte
// alone as a separator fails.
const RoundTrip kRoundTrips[] = {
    {"", ""},
    {"photo.jpg", "photo.jpg"},
    {"檔名", "\xc0\xc9\xa6\x57"},
    {"許可證.jpg", "\xb3\x5c\xa5\x69\xc3\xd2.jpg"},  // 許 ends in the byte 0x5C
    {"功能", "\xa5\x5c\xaf\xe0"},
    {"α", "\xa3\x5c"},
    {"€", "\xa3\xe1"},
    {"戶外相紙冷裱UV", "\xa4\xe1\xa5\x7e\xac\xdb\xaf\xc8\xa7\x4e\xe3\xf7UV"},
    {"C:\\圖檔\\a b.jpg", "C:\\\xb9\xcf\xc0\xc9\\a b.jpg"},
};

TEST(Cp950Test, EncodesAndDecodesTextsItHolds) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.utf8);
    // Starts at a value no entry expects, so the check below also proves that the count was
    // written.
    std::size_t unconvertible = 99;
    EXPECT_EQ(Utf8ToCp950(c.utf8, &unconvertible), c.cp950);
    EXPECT_EQ(unconvertible, 0u);
    EXPECT_TRUE(CanEncodeCp950(c.utf8));
    EXPECT_EQ(Cp950ToUtf8(c.cp950), c.utf8);
  }
}

TEST(Cp950Test, KeepsEmbeddedNulBytes) {
  // The lengths keep the NUL inside: 1 + 1 + 3 bytes in UTF-8, 1 + 1 + 2 in code page 950.
  const std::string utf8("a\0檔", 5);
  const std::string cp950("a\0\xc0\xc9", 4);
  EXPECT_EQ(Utf8ToCp950(utf8), cp950);
  EXPECT_EQ(Cp950ToUtf8(cp950), utf8);
}

// Characters without a code page 950 form, and bytes that are not UTF-8.
struct Unconvertible {
  const char* name;
  std::string utf8;
  std::string cp950;
  std::size_t count;
};

// A well-formed character costs one '?' however many bytes it has, and so does the beginning of
// one that is cut off, such as E6 AA. In the overlong and surrogate entries no byte belongs to a
// possible character, so each byte counts: C0 AF gives 2, ED A0 80 gives 3.
const Unconvertible kUnconvertible[] = {
    {"emoji", "a😀b", "a?b", 1},
    {"latin letter", "caf\xc3\xa9", "caf?", 1},
    {"thai between chinese", "檔ก名", "\xc0\xc9?\xa6\x57", 1},
    {"three characters", "😀é😀", "???", 3},
    {"stray continuation byte", "a\x80z", "a?z", 1},
    {"byte 0xFF", "\xff", "?", 1},
    {"cut off at the end", "a\xe6\xaa", "a?", 1},
    {"cut off before ASCII",
     "\xe6\xaa"
     "b",
     "?b", 1},
    {"overlong slash", "\xc0\xaf", "??", 2},
    {"surrogate", "\xed\xa0\x80", "???", 3},
};

TEST(Cp950Test, ReplacesWhatItCannotEncodeWithQuestionMarks) {
  for (const Unconvertible& c : kUnconvertible) {
    SCOPED_TRACE(c.name);
    std::size_t unconvertible = 99;
    EXPECT_EQ(Utf8ToCp950(c.utf8, &unconvertible), c.cp950);
    EXPECT_EQ(unconvertible, c.count);
    EXPECT_FALSE(CanEncodeCp950(c.utf8));
    EXPECT_EQ(Utf8ToCp950(c.utf8), c.cp950);  // the count is optional
  }
}

TEST(Cp950Test, CountIsResetOnEveryCall) {
  std::size_t unconvertible = 0;
  Utf8ToCp950("😀😀", &unconvertible);
  EXPECT_EQ(unconvertible, 2u);
  Utf8ToCp950("ok", &unconvertible);
  EXPECT_EQ(unconvertible, 0u);
}

// Byte strings that are not code page 950.
struct BadCp950 {
  const char* name;
  std::string cp950;
  std::string utf8;
};

// A lead byte before a blank is replaced alone and the blank survives, while an unassigned pair
// such as 81 40 becomes a single U+FFFD, though 0x40 by itself is ASCII. Text after the bad bytes
// must decode normally. Some literals are split because a hex escape would swallow a following
// "b".
const BadCp950 kBadCp950[] = {
    {"byte 0xFF",
     "a\xff"
     "b",
     "a" + kReplacement + "b"},
    {"lead byte at the end", "a\xa4", "a" + kReplacement},
    {"lead byte before a blank", "\xa1 x", kReplacement + " x"},
    {"unassigned pair",
     "\xfe\xfe"
     "z",
     kReplacement + "z"},
    {"unassigned pair with low lead byte", "\x81\x40", kReplacement},
    {"good text after a bad pair", "\xfe\xfe\xc0\xc9", kReplacement + "檔"},
};

TEST(Cp950Test, DecodesWhatIsNotCp950AsReplacementCharacters) {
  for (const BadCp950& c : kBadCp950) {
    SCOPED_TRACE(c.name);
    const std::string utf8 = Cp950ToUtf8(c.cp950);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_TRUE(IsValidUtf8(utf8));
  }
}

TEST(Cp950Test, DecodesEveryByteStringToValidUtf8) {
  // Every pair of bytes, alone and between ASCII letters.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string pair{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(IsValidUtf8(Cp950ToUtf8(pair))) << a << ' ' << b;
      // Here the second byte of the pair may itself be a lead byte and meet the "y". ASSERT stops
      // at the first bad pair instead of reporting thousands.
      ASSERT_TRUE(IsValidUtf8(Cp950ToUtf8("x" + pair + "y"))) << a << ' ' << b;
    }
  }
}

TEST(Cp950Test, DoesNotDependOnTheProcessLocale) {
  // Copied at once, since the setlocale() calls in the loop may overwrite the returned text. The
  // locale belongs to the whole process, so it is put back at the end for the tests that follow.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    EXPECT_EQ(Utf8ToCp950("許可證.jpg"), "\xb3\x5c\xa5\x69\xc3\xd2.jpg");
    EXPECT_EQ(Cp950ToUtf8("\xb3\x5c\xa5\x69\xc3\xd2.jpg"), "許可證.jpg");
    EXPECT_FALSE(CanEncodeCp950("😀"));
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Cp950Test, ConvertsOnSeveralThreadsAtOnce) {
  const std::string utf8 = "後加工 霧面 打洞 😀 戶外帆布 許可證.jpg";
  const std::string cp950 = Utf8ToCp950(utf8);
  const std::string back = Cp950ToUtf8(cp950);
  // The emoji has no code page 950 form, so it comes back as '?'. This is also why the threads
  // expect a count of 1.
  ASSERT_EQ(back, "後加工 霧面 打洞 ? 戶外帆布 許可證.jpg");

  constexpr std::size_t kThreads = 4;
  // One counter per thread, so the threads write to no common element and need no lock. They are
  // read after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::size_t unconvertible = 0;
        if (Utf8ToCp950(utf8, &unconvertible) != cp950 || unconvertible != 1) ++failures[t];
        if (Cp950ToUtf8(cp950) != back) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
