// Fuzzes the code page 950 codec with the same bytes read both ways: as code
// page 950 text and as UTF-8 text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "order/cp950.h"

namespace {

const std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when `s` is well-formed UTF-8: shortest forms, no surrogates, at most
// U+10FFFF. Decodes each sequence and checks its value.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool IsTrailByte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// True when every lead byte of `s` has a trail byte after it.
bool IsWellFormedCp950(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!order::IsCp950LeadByte(static_cast<unsigned char>(s[i]))) continue;
    if (i + 1 == s.size() || !IsTrailByte(static_cast<unsigned char>(s[i + 1]))) return false;
    ++i;
  }
  return true;
}

// `utf8` (well-formed) without its language tag characters U+E0000-U+E007F
// (F3 A0 80 80 to F3 A0 81 BF). iconv writes nothing for these invisible
// characters and does not count them, and the Windows build does the same:
// they are the only characters that may vanish from encodable text.
std::string WithoutTags(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8.substr(i, 3) == "\xF3\xA0\x80" || utf8.substr(i, 3) == "\xF3\xA0\x81") {
      i += 3;
      continue;
    }
    out += utf8[i];
  }
  return out;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The bytes read as code page 950.
void CheckDecode(std::string_view bytes) {
  const std::string utf8 = order::Cp950ToUtf8(bytes);
  FUZZ_CHECK(IsValidUtf8(utf8));
  if (IsAscii(bytes)) FUZZ_CHECK(utf8 == bytes);
  // Text that decoded without a replacement has a code page 950 form, and that
  // form decodes to the same text (several codes may share one character, so
  // the bytes themselves may differ).
  if (utf8.find(kReplacement) == std::string::npos) {
    std::size_t unconvertible = 0;
    const std::string again = order::Utf8ToCp950(utf8, &unconvertible);
    FUZZ_CHECK(unconvertible == 0);
    FUZZ_CHECK(order::Cp950ToUtf8(again) == utf8);
  }
}

// The bytes read as UTF-8.
void CheckEncode(std::string_view bytes) {
  std::size_t unconvertible = 0;
  const std::string cp950 = order::Utf8ToCp950(bytes, &unconvertible);
  FUZZ_CHECK(IsWellFormedCp950(cp950));
  FUZZ_CHECK(order::CanEncodeCp950(bytes) == (unconvertible == 0));
  FUZZ_CHECK(static_cast<std::size_t>(std::count(cp950.begin(), cp950.end(), '?')) >=
             unconvertible);
  // At most one '?' per input byte, and at most two bytes per character.
  FUZZ_CHECK(unconvertible <= bytes.size());
  FUZZ_CHECK(cp950.size() <= 2 * bytes.size());
  if (IsAscii(bytes)) FUZZ_CHECK(cp950 == bytes && unconvertible == 0);
  if (unconvertible == 0) {
    // Text the codec calls encodable is valid UTF-8 and comes back unchanged
    // (but for tag characters).
    FUZZ_CHECK(IsValidUtf8(bytes));
    FUZZ_CHECK(order::Cp950ToUtf8(cp950) == WithoutTags(bytes));
  } else {
    FUZZ_CHECK(!IsValidUtf8(bytes) || order::Cp950ToUtf8(cp950) != WithoutTags(bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    CheckDecode(bytes);
    CheckEncode(bytes);
  } catch (const std::exception& e) {
    FUZZ_UNEXPECTED(e);
  }
  return 0;
}
