#include "cp950.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace order {
namespace {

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

}  // namespace

std::string Utf8ToCp950(std::string_view utf8, std::size_t* unconvertible) {
  // A character without a code page 950 form, or a byte that is no UTF-8,
  // becomes one '?'.
  return Convert(ToCp950(), utf8, "?", Utf8SequenceLength, unconvertible);
}

bool CanEncodeCp950(std::string_view utf8) {
  std::size_t unconvertible = 0;
  Utf8ToCp950(utf8, &unconvertible);
  return unconvertible == 0;
}

std::string Cp950ToUtf8(std::string_view cp950) {
  // A lead byte with a proper trail byte that has no mapping counts as one
  // character; any other byte that does not convert stands alone.
  const auto skip = [](std::string_view rest) {
    if (rest.size() >= 2 && IsCp950LeadByte(static_cast<unsigned char>(rest[0])) &&
        IsCp950TrailByte(static_cast<unsigned char>(rest[1]))) {
      return std::size_t{2};
    }
    return std::size_t{1};
  };
  return Convert(FromCp950(), cp950, "\xEF\xBF\xBD", skip, nullptr);
}

}  // namespace order
