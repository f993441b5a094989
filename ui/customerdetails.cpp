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
  std::size_t bufferSize;  // the read keeps bufferSize - 1 bytes
};
constexpr Key kName{"CustName", kMustFill, 12};
constexpr Key kTel{"Tel", kMustFill, 30};
constexpr Key kAddress{"Adrs", "", 50};

#ifdef _WIN32
std::string Read(const Key& key) {
  char buffer[64] = {};
  GetProfileStringA(kSection, key.name, key.fallback, buffer, static_cast<DWORD>(key.bufferSize));
  return CutCp950(buffer, key.bufferSize - 1);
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
  const std::string text = value.isValid() ? order::Utf8ToCp950(value.toString().toStdString())
                                           : std::string(key.fallback);
  return CutCp950(text, key.bufferSize - 1);
}
bool Write(const Key& key, const std::string& text) {
  QSettings settings(QString::fromStdString(CustomerDetailsFile()), QSettings::IniFormat);
  settings.setValue(SettingsKey(key), QString::fromStdString(order::Cp950ToUtf8(text)));
  settings.sync();
  return settings.status() == QSettings::NoError;
}
#endif

}  // namespace

std::string CutCp950(const std::string& cp950, std::size_t limit) {
  std::size_t end = 0;
  while (end < cp950.size()) {
    const std::size_t width =
        order::IsCp950LeadByte(static_cast<unsigned char>(cp950[end])) ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return cp950.substr(0, end);
}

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
  saved = Write(kTel, details.telephone) && saved;
  saved = Write(kAddress, details.address) && saved;
  return saved;
}
