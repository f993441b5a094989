#include "ui/customerdetails.h"

#include <utility>

#include "order/cp950.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "session/keptorder.h"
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
  return value.isValid() ? order::Utf8ToCp950(value.toString().toStdString())
                         : std::string(key.fallback);
}
bool Write(const Key& key, const std::string& text) {
  QSettings settings(QString::fromStdString(CustomerDetailsFile()), QSettings::IniFormat);
  settings.setValue(SettingsKey(key), QString::fromStdString(order::Cp950ToUtf8(text)));
  settings.sync();
  return settings.status() == QSettings::NoError;
}

// QSettings opens the file to read it, and its lock file when it writes,
// and such an open waits on a FIFO for ever: only a regular file, or none,
// is handed to it. "" or what stands there instead (at the lock too when
// `writing`).
std::string NotAFile(bool writing) {
  const QString file = QString::fromStdString(CustomerDetailsFile());
  if (const keep::Standing standing = keep::WhatStandsAt(file);
      standing.exists && !standing.regular)
    return QStringLiteral("它是%1, 不是一般檔案").arg(standing.what).toStdString();
  const QString lock = file + QStringLiteral(".lock");
  if (const keep::Standing standing = keep::WhatStandsAt(lock);
      writing && standing.exists && !standing.regular)
    return QStringLiteral("鎖定檔 %1 是%2, 不是一般檔案")
        .arg(QDir::toNativeSeparators(lock), standing.what)
        .toStdString();
  return {};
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

CustomerDetails LoadCustomerDetails(std::string* problem) {
  CustomerDetails details;
#ifndef _WIN32
  if (std::string found = NotAFile(false); !found.empty()) {
    if (problem) *problem = std::move(found);
    return {kName.fallback, kTel.fallback, kAddress.fallback};
  }
#endif
  if (problem) problem->clear();
  details.name = Read(kName);
  details.telephone = Read(kTel);
  details.address = Read(kAddress);
  return details;
}

bool SaveCustomerDetails(const CustomerDetails& details, std::string* problem) {
#ifndef _WIN32
  if (std::string found = NotAFile(true); !found.empty()) {
    if (problem) *problem = std::move(found);
    return false;
  }
#endif
  if (problem) problem->clear();
  bool saved = Write(kName, details.name);
  saved = Write(kTel, details.telephone) && saved;
  saved = Write(kAddress, details.address) && saved;
  return saved;
}
