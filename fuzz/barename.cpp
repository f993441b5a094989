// Fuzzes the bare-name rule. The bare name is the part of the path after its
// last separator, where a separator is '\', ':' or '/' standing as a character
// of its own: the byte after a code page 950 lead byte belongs to that lead
// byte and never separates.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "order/cp950.h"
#include "order/sheet.h"

namespace {

bool IsSeparator(char ch) {
  return ch == '\\' || ch == ':' || ch == '/';
}

// The length of the character at the start of `s`: two bytes for a lead byte
// with a byte after it, else one.
std::size_t CharLength(std::string_view s) {
  return order::IsCp950LeadByte(static_cast<unsigned char>(s[0])) && s.size() > 1 ? 2 : 1;
}

// True when `s`, read character by character, holds no separator.
bool HasNoSeparator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); i += CharLength(s.substr(i))) {
    if (IsSeparator(s[i])) return false;
  }
  return true;
}

// True when the character of `path` that ends right at `end` is a separator.
bool SeparatorEndsAt(std::string_view path, std::size_t end) {
  std::size_t i = 0;
  std::size_t last = 0;
  while (i < end) {
    last = i;
    i += CharLength(path.substr(i));
  }
  return i == end && end - last == 1 && IsSeparator(path[last]);
}

void Check(std::string_view path) {
  const std::string bare = order::BareName(path);
  // A suffix of the path ...
  FUZZ_CHECK(bare.size() <= path.size());
  const std::size_t start = path.size() - bare.size();
  FUZZ_CHECK(path.substr(start) == bare);
  // ... without a separator, and as long as can be: the whole path, or the
  // path's character before it is a separator.
  FUZZ_CHECK(HasNoSeparator(bare));
  FUZZ_CHECK(start == 0 || SeparatorEndsAt(path, start));
  // The bare name of a bare name is itself.
  FUZZ_CHECK(order::BareName(bare) == bare);
}

// A UTF-8 path with '/' as its only separator names the same file as the
// file system does, in its code page 950 form.
void CheckAgainstFileSystem(std::string_view utf8) {
  if (utf8.find_first_of("\\:") != std::string_view::npos || !order::CanEncodeCp950(utf8)) return;
  const std::string native = std::filesystem::path(utf8).filename().string();
  FUZZ_CHECK(order::BareName(order::Utf8ToCp950(utf8)) == order::Utf8ToCp950(native));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  try {
    Check(path);
    CheckAgainstFileSystem(path);
  } catch (const std::exception& e) {
    FUZZ_UNEXPECTED(e);
  }
  return 0;
}
