/*
 * Moves three customer texts to and from storage through a Read and a Write chosen at compile
 * time. On Windows they pass code page 950 bytes straight to the profile functions; elsewhere they
 * go through QSettings and convert to and from Unicode, so callers see code page 950 on both.
 * Loading and saving share the Key constants, which keeps each text under one entry.
 */
#include "ui/customerdetails.h"

#include "order/cp950.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QSettings>
#include <QStandardPaths>
#endif

namespace {

const char kSection[] = "Lumaro";
// "請務必填寫" ("please fill in") in code page 950.
const char kMustFill[] = "\xBD\xD0\xB0\xC8\xA5\xB2\xB6\xF1\xBC\x67";

struct Key {
  const char* name;
  const char* fallback;
};
constexpr Key kName{"CustName", kMustFill};
constexpr Key kTel{"Tel", kMustFill};
constexpr Key kAddress{"Adrs", ""};

#ifdef _WIN32
// The value whole: the buffer doubles until the value fits (the profile
// function returns buffer size - 1 when it had to cut).
std::string Read(const Key& key) {
  std::string buffer(256, '\0');
  for (;;) {
    const DWORD length = GetProfileStringA(kSection, key.name, key.fallback, buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
    // A full buffer looks the same as a cut value, so 255 characters in 256 bytes are read again
    // at 512, where 256 < 512 ends the loop. At 1 MiB the result is taken as it is, which bounds
    // the doubling.
    if (length + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(buffer.size() * 2, '\0');
  }
}
bool Write(const Key& key, const std::string& text) {
  return WriteProfileStringA(kSection, key.name, text.c_str()) != 0;
}
#else
QString SettingsKey(const Key& key) {
  return QString::fromLatin1(kSection) + QLatin1Char('/') + QString::fromLatin1(key.name);
}
std::string Read(const Key& key) {
  QSettings settings(QString::fromStdString(CustomerDetailsFile()), QSettings::IniFormat);
  const QVariant value = settings.value(SettingsKey(key));
  // The fallback is already code page 950, so it skips the conversion.
  return value.isValid() ? order::Utf8ToCp950(value.toString().toStdString())
                         : std::string(key.fallback);
}
bool Write(const Key& key, const std::string& text) {
  QSettings settings(QString::fromStdString(CustomerDetailsFile()), QSettings::IniFormat);
  settings.setValue(SettingsKey(key), QString::fromStdString(order::Cp950ToUtf8(text)));
  // Writes the file now, so the status below covers this change.
  settings.sync();
  return settings.status() == QSettings::NoError;
}
#endif

}  // namespace

std::string CustomerDetailsFile() {
#ifdef _WIN32
  return "WIN.INI";
#else
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  return (folder + QStringLiteral("/customer.ini")).toStdString();
#endif
}

CustomerDetails LoadCustomerDetails() {
  CustomerDetails details;
  details.name = Read(kName);
  details.telephone = Read(kTel);
  details.address = Read(kAddress);
  return details;
}

bool SaveCustomerDetails(const CustomerDetails& details) {
  bool saved = Write(kName, details.name);
  // Write stands before && so that a failure does not skip the later texts.
  saved = Write(kTel, details.telephone) && saved;
  saved = Write(kAddress, details.address) && saved;
  return saved;
}
