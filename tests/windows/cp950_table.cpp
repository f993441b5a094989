// Writes what the code page 950 codec makes of every input that matters, one
// line each, so that two builds of the codec (iconv on Linux, the Windows API
// under Windows) can be compared line by line:
//   D <bytes> <UTF-8>   every single byte, and every byte 0x80..0xFF followed
//                       by every byte, decoded
//   E <U+code> <bytes>  every Unicode scalar value that encodes
//   ? <U+code>          every one that does not (one '?', counted once)
// A line starting with '!' is a broken rule: an unconvertible character that
// did not become exactly one counted '?'.
#include <cstdio>
#include <string>

#include "order/cp950.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out.empty() ? "-" : out;
}

std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cp950_table OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    std::fprintf(out, "D %s %s\n", Hex(one).c_str(), Hex(order::Cp950ToUtf8(one)).c_str());
  }
  for (int a = 0x80; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string pair{static_cast<char>(a), static_cast<char>(b)};
      std::fprintf(out, "D %s %s\n", Hex(pair).c_str(), Hex(order::Cp950ToUtf8(pair)).c_str());
    }
  }
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::size_t unconvertible = 0;
    const std::string bytes = order::Utf8ToCp950(Utf8(cp), &unconvertible);
    if (unconvertible == 0) {
      std::fprintf(out, "E U+%04X %s\n", static_cast<unsigned>(cp), Hex(bytes).c_str());
    } else if (unconvertible == 1 && bytes == "?") {
      std::fprintf(out, "? U+%04X\n", static_cast<unsigned>(cp));
    } else {
      std::fprintf(out, "! U+%04X %s %zu\n", static_cast<unsigned>(cp), Hex(bytes).c_str(),
                   unconvertible);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
