#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one place where text crosses between code page 950 (Big5), in which the
// order sheet, the order details file and the remote names are held, and the
// UTF-8 used by the toolkit and the file system.
namespace order {

// True for a byte that opens a double-byte code page 950 character.
constexpr bool IsCp950LeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// UTF-8 to code page 950. A character code page 950 cannot hold becomes '?';
// when `unconvertible` is given it receives the number of such characters.
std::string Utf8ToCp950(std::string_view utf8, std::size_t* unconvertible = nullptr);

// True when every character of `utf8` has a code page 950 form.
bool CanEncodeCp950(std::string_view utf8);

// Code page 950 to UTF-8. A byte sequence that is not code page 950 becomes
// U+FFFD, so the result is always valid UTF-8.
std::string Cp950ToUtf8(std::string_view cp950);

}  // namespace order
