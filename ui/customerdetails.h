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

// Reads the three keys with their defaults; each value comes back whole,
// however long it is. Where something other than a regular file stands at
// the profile file (a FIFO, a folder), it is not read: the defaults come
// back and `problem` says what stands there (UTF-8).
CustomerDetails LoadCustomerDetails(std::string* problem = nullptr);

// Writes the three texts whole. False when they could not be kept (the
// profile file or its folder cannot be written); where something other than
// a regular file stands at the profile file, nothing is written and
// `problem` says what stands there (UTF-8).
bool SaveCustomerDetails(const CustomerDetails& details, std::string* problem = nullptr);

// The profile file used where there is no WIN.INI.
std::string CustomerDetailsFile();
