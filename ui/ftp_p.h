#pragma once

// What the window's source files share: text conversions and the item data
// of the waiting list.

#include <QString>
#include <QStringDecoder>

#include <filesystem>
#include <string>

#include "order/cp950.h"

namespace form1 {

inline QString FromCp(const std::string& cp950) {
  return QString::fromStdString(order::Cp950ToUtf8(cp950));
}

inline std::string ToCp(const QString& text) {
  return order::Utf8ToCp950(text.toStdString());
}

inline std::filesystem::path NativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

// Item data of a waiting-list entry: the file's path and a number that tells
// the entry apart from any other, also from one of the same path.
constexpr int kPathRole = Qt::UserRole;
constexpr int kEntryIdRole = Qt::UserRole + 1;
// Set once the server confirmed an order details file that holds the entry's
// line: a later run sends the file without describing it again.
constexpr int kDescribedRole = Qt::UserRole + 2;
// The name the file goes to the shop under (code page 950 bytes as a
// QByteArray), set where the customer accepted a free name in place of its
// own; unset: its bare name.
constexpr int kRemoteNameRole = Qt::UserRole + 3;
// Set when an upload of the file ended after its last byte, before the
// server confirmed it: the shop may hold it whole.
constexpr int kUnconfirmedRole = Qt::UserRole + 4;
// The print size the file's image states at its own resolution, proposed
// for a line that had no size (QStringList: width, height in cm, then the
// resolution in dpi as text); an empty list once the customer accepts it or
// types a size, or where the image states none. Unset until the line is
// first shown: the image's header is read then, not when thousands of files
// are added. A proposal is never priced nor sent: only what is in the line is.
constexpr int kProposedSizeRole = Qt::UserRole + 5;

}  // namespace form1
