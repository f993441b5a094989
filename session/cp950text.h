#pragma once

#include <QString>

#include <string>

#include "order/cp950.h"

// The order's texts are code page 950 bytes; the window and the status speak
// QString.
namespace session {

inline QString FromCp(const std::string& cp950) {
  return QString::fromStdString(order::Cp950ToUtf8(cp950));
}

inline std::string ToCp(const QString& text) {
  return order::Utf8ToCp950(text.toStdString());
}

}  // namespace session
