/*
 * Holds the waiting files in one vector and presents them as a flat Qt list, which views read
 * through data() and other code reads by index. Insertions and removals run between Qt's begin and
 * end calls, and setters for values a role exposes report the row and role through Changed(). An
 * index shifts when an earlier entry is removed, so code that keeps hold of a file over time keeps
 * its id and asks IndexOf() again.
 */
#include "session/waitingfiles.h"

#include <QDir>

#include <iterator>
#include <utility>

#include "order/cp950.h"
#include "order/sheet.h"

namespace session {

int WaitingFiles::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant WaitingFiles::data(const QModelIndex& index, int role) const {
  // Checked here because At() throws on a row outside the vector.
  if (!index.isValid() || index.row() < 0 || index.row() >= Count()) return {};
  const FileEntry& entry = At(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return QDir::toNativeSeparators(entry.path);
    case kPathRole:
      return entry.path;
    case kIdRole:
      return entry.id;
    case kDescribedRole:
      return entry.described;
    case kRemoteNameRole:
      // Passed as raw bytes: the name is in code page 950, which a conversion from UTF-8 would
      // garble.
      return QByteArray::fromStdString(RemoteName(index.row()));
    case kUnconfirmedRole:
      return entry.unconfirmed;
    default:
      return {};
  }
}

int WaitingFiles::IndexOf(qint64 id) const {
  for (int i = 0; i < Count(); ++i)
    if (entries_[static_cast<std::size_t>(i)].id == id) return i;
  return -1;
}

std::string WaitingFiles::RemoteName(int i) const {
  const FileEntry& entry = At(i);
  if (!entry.remoteName.empty()) return entry.remoteName;
  return order::BareName(order::Utf8ToCp950(QDir::toNativeSeparators(entry.path).toStdString()));
}

void WaitingFiles::Append(std::vector<FileEntry> entries) {
  // An empty range would announce a last row before the first. With 3 entries and 2 new ones, the
  // rows announced are 3 to 4.
  if (entries.empty()) return;
  const int first = Count();
  beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
  entries_.insert(entries_.end(), std::make_move_iterator(entries.begin()),
                  std::make_move_iterator(entries.end()));
  endInsertRows();
}

void WaitingFiles::RemoveAt(int i) {
  // The index must be valid: erase() does not check it, unlike the at() in the setters.
  beginRemoveRows({}, i, i);
  entries_.erase(entries_.begin() + i);
  endRemoveRows();
}

void WaitingFiles::Changed(int i, int role) {
  const QModelIndex at = index(i);
  emit dataChanged(at, at, {role});
}

void WaitingFiles::SetRemoteName(int i, std::string name) {
  entries_.at(static_cast<std::size_t>(i)).remoteName = std::move(name);
  Changed(i, kRemoteNameRole);
}

void WaitingFiles::SetDescribed(int i, ShopLine line) {
  FileEntry& entry = entries_.at(static_cast<std::size_t>(i));
  entry.described = true;
  entry.shopLine = std::move(line);
  Changed(i, kDescribedRole);
}

void WaitingFiles::SetShopLineName(int i, const std::string& name) {
  FileEntry& entry = entries_.at(static_cast<std::size_t>(i));
  if (!entry.shopLine) return;
  entry.shopLine->cells.front() = name;
  // The flag itself is unchanged; the signal tells listeners that the shop's line behind it has.
  Changed(i, kDescribedRole);
}

void WaitingFiles::SetUnconfirmed(int i, bool unconfirmed) {
  FileEntry& entry = entries_.at(static_cast<std::size_t>(i));
  if (entry.unconfirmed == unconfirmed) return;
  entry.unconfirmed = unconfirmed;
  Changed(i, kUnconfirmedRole);
}

void WaitingFiles::SetProposal(int i, QStringList proposal) {
  entries_.at(static_cast<std::size_t>(i)).proposal = std::move(proposal);
}

}  // namespace session
