#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "order/finishing.h"

// The waiting files of the open order, in list order: the model the window's
// waiting list shows, and what the order run sends. Entry i is the file of
// order line i + 1 (while no sent file's line is still in the sheet).
namespace session {

// A line as the shop has it in an order details file: columns 1 to 9 and
// the finishing options.
struct ShopLine {
  std::vector<std::string> cells = std::vector<std::string>(9);
  order::FinishStates options{};
};

struct FileEntry {
  // Tells the entry apart from any other, also from one of the same path.
  qint64 id = 0;
  // The file's path as chosen (Qt's separators).
  QString path;
  // Its size when it was added (-1: not known); the check before sending
  // tells the customer of a file changed since.
  qint64 bytes = -1;
  // The name it goes to the shop under, where the customer accepted a free
  // name in place of its own (code page 950); empty: its bare name.
  std::string remoteName;
  // The shop has confirmed an order details file that holds its line (as
  // `shopLine` keeps it): a later run sends the file without describing it
  // again.
  bool described = false;
  std::optional<ShopLine> shopLine;
  // An upload of it ended after its last byte, before the shop confirmed
  // it: the shop may hold it whole.
  bool unconfirmed = false;
  // The print size its image states at its own resolution, proposed for a
  // line that had no size (width, height in cm, the resolution in dpi);
  // unset until the line is first shown, empty where there is none or once
  // the customer accepts it or types a size. Never priced nor sent.
  std::optional<QStringList> proposal;
};

class WaitingFiles final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    kPathRole = Qt::UserRole,
    kIdRole,
    kDescribedRole,
    kRemoteNameRole,
    kUnconfirmedRole,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: the path with the platform's separators.
  QVariant data(const QModelIndex& index, int role) const override;

  int Count() const { return static_cast<int>(entries_.size()); }
  const FileEntry& At(int i) const { return entries_.at(static_cast<std::size_t>(i)); }
  const std::vector<FileEntry>& Entries() const { return entries_; }
  // The index of the entry with this id, or -1. Looks from the front, where
  // the run's files are.
  int IndexOf(qint64 id) const;
  // The name the entry's file goes to the shop under (code page 950).
  std::string RemoteName(int i) const;

  // Appends the entries; listeners hear once.
  void Append(std::vector<FileEntry> entries);
  void RemoveAt(int i);
  // Changes what the run and the kept order know of an entry.
  void SetRemoteName(int i, std::string name);
  void SetDescribed(int i, ShopLine line);
  void SetShopLineName(int i, const std::string& name);
  void SetUnconfirmed(int i, bool unconfirmed);
  // The proposal is neither shown in the list nor kept: no listener hears of it.
  void SetProposal(int i, QStringList proposal);

 private:
  void Changed(int i, int role);

  std::vector<FileEntry> entries_;
};

}  // namespace session
