#include "order/cp950.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#endif

#include <string>

namespace order {
namespace {

// The number of bytes at the start of `s` that make one character, or one
// ill-formed sequence: a well-formed UTF-8 sequence, else its longest start
// that could still begin one (at least one byte).
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
  }
  return i;
}

bool IsCp950TrailByte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// How many bytes a code page 950 byte sequence that does not convert takes: a
// lead byte with a proper trail byte counts as one character; any other byte
// stands alone.
std::size_t Cp950BadSequenceLength(std::string_view rest) {
  if (rest.size() >= 2 && IsCp950LeadByte(static_cast<unsigned char>(rest[0])) &&
      IsCp950TrailByte(static_cast<unsigned char>(rest[1]))) {
    return 2;
  }
  return 1;
}

constexpr std::string_view kQuestionMark = "?";

#ifdef _WIN32

// Windows' code page 950 maps its user-defined (EUDC) byte ranges into the
// private use area, whose glyphs are each machine's own. The iconv table that
// the other systems use holds only C6A1-C8FE of them (U+F6B1-U+F848); the rest
// stay unconvertible here as there, so both builds accept the same bytes.
constexpr UINT kCp950 = 950;

bool IsRefusedPrivateUse(wchar_t unit) {
  return unit >= 0xE000 && unit <= 0xF8FF && !(unit >= 0xF6B1 && unit <= 0xF848);
}

bool HasRefusedPrivateUse(const std::wstring& wide) {
  for (const wchar_t unit : wide) {
    if (IsRefusedPrivateUse(unit)) return true;
  }
  return false;
}

// A language tag character (U+E0000-U+E007F), given as UTF-16. iconv writes
// nothing for these invisible characters and counts nothing; so does this.
bool IsTagCharacter(const std::wstring& wide) {
  return wide.size() == 2 && wide[0] == 0xDB40 && wide[1] >= 0xDC00 && wide[1] <= 0xDC7F;
}

// `bytes` of `codePage` as UTF-16, or false when a byte sequence is invalid.
bool ToWide(UINT codePage, std::string_view bytes, std::wstring& wide) {
  wide.clear();
  if (bytes.empty()) return true;
  const int in = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), in, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), in, wide.data(), n) == n;
}

// UTF-16 as code page 950, or false when a character has no exact code page
// 950 form (no best-fit look-alikes).
bool ToCp950(const std::wstring& wide, std::string& out) {
  out.clear();
  if (wide.empty()) return true;
  if (HasRefusedPrivateUse(wide)) return false;
  const int in = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(kCp950, WC_NO_BEST_FIT_CHARS, wide.data(), in, nullptr, 0, "?",
                                    &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out.resize(static_cast<std::size_t>(n));
  usedDefault = FALSE;
  return WideCharToMultiByte(kCp950, WC_NO_BEST_FIT_CHARS, wide.data(), in, out.data(), n, "?",
                             &usedDefault) == n &&
         !usedDefault;
}

// UTF-16 that the conversions above produced (no lone surrogates) as UTF-8.
std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int in = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

#else

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

// One iconv descriptor per thread and direction, reset before every use, so the
// codec can be called from any thread. iconv converts between named encodings
// and does not look at the process locale.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t Reset() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

iconv_t ToCp950() {
  thread_local Converter converter("CP950", "UTF-8");
  return converter.Reset();
}

iconv_t FromCp950() {
  thread_local Converter converter("UTF-8", "CP950");
  return converter.Reset();
}

// Runs `cd` over `in`. Whenever iconv stops at a sequence it cannot convert,
// `skip` says how many input bytes that sequence takes and `replacement` is
// written in its place.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view in, std::string_view replacement, Skip skip,
                    std::size_t* replaced) {
  std::string out;
  out.resize(in.size() * 2 + 16);
  std::size_t used = 0;
  std::size_t count = 0;
  // iconv takes a non-const input pointer but does not write through it.
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    const int err = errno;
    if (err == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (no mapping or malformed) or EINVAL (cut off at the end).
    const std::size_t n = skip(std::string_view(src, srcLeft));
    src += n;
    srcLeft -= n;
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    std::memcpy(out.data() + used, replacement.data(), replacement.size());
    used += replacement.size();
    ++count;
  }
  out.resize(used);
  if (replaced != nullptr) *replaced = count;
  return out;
}

#endif

}  // namespace

#ifdef _WIN32

std::string Utf8ToCp950(std::string_view utf8, std::size_t* unconvertible) {
  std::size_t count = 0;
  std::wstring wide;
  std::string out;
  // Most text converts as a whole; otherwise it goes character by character,
  // and a character without a code page 950 form, or a byte that is no UTF-8,
  // becomes one '?'.
  if (!(ToWide(CP_UTF8, utf8, wide) && ToCp950(wide, out))) {
    out.clear();
    std::string bytes;
    std::size_t i = 0;
    while (i < utf8.size()) {
      const std::string_view rest = utf8.substr(i);
      const std::size_t n = Utf8SequenceLength(rest);
      const auto b0 = static_cast<unsigned char>(rest[0]);
      // A well-formed sequence is ASCII or as long as its first byte says.
      const bool wellFormed = b0 < 0x80 || (n > 1 && n == (b0 >= 0xF0 ? 4u : b0 >= 0xE0 ? 3u : 2u));
      const bool decoded = wellFormed && ToWide(CP_UTF8, rest.substr(0, n), wide);
      if (decoded && IsTagCharacter(wide)) {
        // Nothing written, nothing counted.
      } else if (decoded && ToCp950(wide, bytes)) {
        out += bytes;
      } else {
        out += kQuestionMark;
        ++count;
      }
      i += n;
    }
  }
  if (unconvertible != nullptr) *unconvertible = count;
  return out;
}

std::string Cp950ToUtf8(std::string_view cp950) {
  std::wstring wide;
  if (ToWide(kCp950, cp950, wide) && !HasRefusedPrivateUse(wide)) return ToUtf8(wide);
  // Character by character: whatever does not convert becomes U+FFFD.
  std::wstring all;
  std::wstring one;
  std::size_t i = 0;
  while (i < cp950.size()) {
    const std::string_view rest = cp950.substr(i);
    const std::size_t n =
        IsCp950LeadByte(static_cast<unsigned char>(rest[0])) && rest.size() >= 2 ? 2 : 1;
    if (ToWide(kCp950, rest.substr(0, n), one) && one.size() == 1 && !IsRefusedPrivateUse(one[0])) {
      all += one;
      i += n;
    } else {
      all += static_cast<wchar_t>(0xFFFD);
      i += Cp950BadSequenceLength(rest);
    }
  }
  return ToUtf8(all);
}

#else

std::string Utf8ToCp950(std::string_view utf8, std::size_t* unconvertible) {
  // A character without a code page 950 form, or a byte that is no UTF-8,
  // becomes one '?'.
  return Convert(ToCp950(), utf8, kQuestionMark, Utf8SequenceLength, unconvertible);
}

std::string Cp950ToUtf8(std::string_view cp950) {
  return Convert(FromCp950(), cp950, kUtf8Replacement, Cp950BadSequenceLength, nullptr);
}

#endif

bool CanEncodeCp950(std::string_view utf8) {
  std::size_t unconvertible = 0;
  Utf8ToCp950(utf8, &unconvertible);
  return unconvertible == 0;
}

}  // namespace order
