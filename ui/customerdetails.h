#pragma once

#include <string>

// The customer's name, telephone and address, remembered between runs in
// section [Lumaro] of the user's profile (WIN.INI on Windows, an INI file in
// the application's config folder elsewhere). Texts are code page 950.
struct CustomerDetails {
  std::string name;
  std::string telephone;
  std::string address;
};

// Reads the three keys with their defaults and byte limits (11, 29 and 49
// bytes of code page 950 text; a double-byte character that straddles the
// limit is dropped whole).
CustomerDetails LoadCustomerDetails();

// Writes the three texts whole. False when they could not be kept (the
// profile file or its folder cannot be written).
bool SaveCustomerDetails(const CustomerDetails& details);

// The profile file used where there is no WIN.INI.
std::string CustomerDetailsFile();

// The first `limit` bytes of `cp950`, without a trailing half character.
std::string CutCp950(const std::string& cp950, std::size_t limit);
