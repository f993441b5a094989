/*
 * Holds the open order as a list of waiting files next to a sheet with one line per file. A file
 * that was sent leaves the list at once, but its line stays in the sheet until DropSentLines(), so
 * sentRows_ bridges the two and EntryOfRow() and RowOfEntry() translate between them. The methods
 * a run uses take entry ids and look them up afresh, since indices and rows shift while it is
 * under way. Once the shop has a line, the copy in shopLine counts and the sheet's row is only an
 * empty place holder. ToKept() and FromKept() carry all this to and from the order on disk.
 */
#include "session/openorder.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "order/convert.h"
#include "order/cp950.h"
#include "order/imageheader.h"
#include "session/ordercheck.h"
#include "session/readable.h"
#include "transfer/uploadsource.h"

namespace session {
namespace {

// Windows gets the wide string, because a narrow one would be read in the system's code page;
// elsewhere the path is the UTF-8 bytes.
std::filesystem::path NativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

// What the image of `file` proposes: width, height and dpi, or nothing.
QStringList ReadProposal(const QString& file) {
  // Gives either nothing or exactly three values; ProposedSize() tells a proposal by that count.
  const std::optional<order::ImageHeader> header = order::ReadImageHeader(NativePath(file));
  if (!header) return {};
  const std::optional<order::PrintSize> size = order::PrintSizeOf(*header);
  if (!size) return {};
  // Rounded, not cut off: 118.11 dots per cm times 2.54 is 299.9994, which must become 300 dpi.
  const long dpi = std::lround(header->xDotsPerCm * 2.54);
  return {QString::fromStdString(size->width), QString::fromStdString(size->height),
          QString::number(dpi)};
}

// An order line's numeric cell, when it holds a whole number.
std::optional<qint64> WholeNumber(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  try {
    return order::StrToInt(cell);
  } catch (const order::OrderError&) {
    return std::nullopt;
  }
}

}  // namespace

// receipt_ copies the clock and clock_ takes it over, so receipt_ must be declared before clock_:
// members are initialised in the order of declaration, and a clock moved from is no use to copy.
OpenOrder::OpenOrder(receipt::Receipt::Clock clock, QObject* parent)
    : QObject(parent), receipt_(clock), clock_(std::move(clock)) {
  // Changes of the list report themselves as changes of the order, so a method that alters only
  // the list need not emit the signal.
  connect(&files_, &QAbstractItemModel::rowsInserted, this, &OpenOrder::changed);
  connect(&files_, &QAbstractItemModel::rowsRemoved, this, &OpenOrder::changed);
  connect(&files_, &QAbstractItemModel::dataChanged, this, [this] { emit changed(); });
}

void OpenOrder::SetRemark(std::string remark) {
  if (remark == remark_) return;
  remark_ = std::move(remark);
  emit changed();
}

OpenOrder::Added OpenOrder::AddFiles(const QStringList& chosen) {
  Added added;
  std::vector<FileEntry> entries;
  entries.reserve(static_cast<std::size_t>(chosen.size()));
  // The entries of the lines added go into the list also when adding fails
  // part way: every line keeps its file.
  const auto appended = qScopeGuard([this, &entries] { files_.Append(std::move(entries)); });
  // The last row in use, sent lines included: with 2 files waiting and 1 sent line still standing,
  // the first new file gets row 4.
  int line = files_.Count() + static_cast<int>(sentRows_.size());
  for (const QString& file : chosen) {
    const QString path = QDir::toNativeSeparators(file);
    // The name travels to the shop in code page 950; one it cannot hold is refused.
    if (!order::CanEncodeCp950(QFileInfo(file).fileName().toStdString())) {
      added.refused << path;
      continue;
    }
    // Neither the count nor the entries move before this returns, so an exception here leaves no
    // entry without a line. A refused file has used up no row either.
    const order::AddedDefaults written = sheet_.AddFileLine(ToCp(path), line + 1);
    ++line;
    FileEntry& entry = entries.emplace_back();
    // Counted up before use, so the first id is 1 and 0 stays free to mean no entry.
    entry.id = ++lastEntryId_;
    entry.path = file;
    if (const QFileInfo info(file); info.isFile()) entry.bytes = info.size();
    sheet_.RenderFinishing(line);
    // A line with a size proposes none; else its image is read when the line
    // is first shown.
    if (!sheet_.Cell(order::kColWidth, line).empty() ||
        !sheet_.Cell(order::kColHeight, line).empty())
      entry.proposal = QStringList();
    added.lastLine = line;
    if (written.material) added.lastMaterial = line;
    if (written.copies) added.lastCopies = line;
    if (written.unitPrice) added.lastUnitPrice = line;
  }
  return added;
}

void OpenOrder::Cancel(int entry) {
  if (const FileEntry& file = files_.At(entry); file.described) {
    // What the notice to the shop needs is copied before RemoveEntry() drops the entry. It waits
    // here until Replaced() is told that the notice is done.
    keep::Withdrawn& withdrawn = withdrawn_.emplace_back();
    withdrawn.id = file.id;
    withdrawn.name = files_.RemoteName(entry);
    if (file.shopLine) {
      withdrawn.cells = file.shopLine->cells;
      withdrawn.options = file.shopLine->options;
    }
    emit changed();
  }
  RemoveEntry(entry);
}

void OpenOrder::RemoveEntry(int entry) {
  // The line count and the row are worked out first, because both depend on the list that is
  // shortened next.
  const int lines = files_.Count() + static_cast<int>(sentRows_.size());
  const int row = RowOfEntry(entry);
  files_.RemoveAt(entry);
  sheet_.RemoveLine(row, lines);
}

void OpenOrder::ApplyToAll(int entry) {
  // The line goes onto every other line that takes edits; lines the shop
  // has stay as the shop has them.
  const int source = RowOfEntry(entry);
  // A line the shop has is empty in the sheet, so using it as the source would wipe the others.
  if (!LineTakesEdits(source)) return;
  std::vector<int> rows;
  for (int other = 0; other < files_.Count(); ++other) {
    if (const int row = RowOfEntry(other); LineTakesEdits(row)) rows.push_back(row);
  }
  sheet_.ApplyLineTo(source, rows);
}

int OpenOrder::EntryOfRow(int row) const {
  // Needs sentRows_ in ascending order. With sent rows 2 and 4, row 5 has two sent rows before it
  // and is entry 5 - 1 - 2 = 2, while row 4 itself gives -1. Spare rows below the list and rows
  // under 1 give -1 too.
  const auto before = std::lower_bound(sentRows_.begin(), sentRows_.end(), row);
  if (before != sentRows_.end() && *before == row) return -1;
  const int entry = row - 1 - static_cast<int>(before - sentRows_.begin());
  return entry >= 0 && entry < files_.Count() ? entry : -1;
}

int OpenOrder::RowOfEntry(int entry) const {
  // The reverse of EntryOfRow(): each sent row at or above the running row pushes it down by one.
  // With sent rows 2 and 4, entry 2 starts at row 3, moves to 4 and then to 5. The index is not
  // checked here.
  int row = entry + 1;
  for (const int sent : sentRows_) {
    if (sent > row) break;
    ++row;
  }
  return row;
}

bool OpenOrder::LineTakesEdits(int row) const {
  // A spare row takes what is typed, ticked and chosen there; a file added
  // later keeps it.
  if (row > files_.Count() + static_cast<int>(sentRows_.size())) return true;
  // The row of a sent file has no entry and so takes no edits, although it still stands in the
  // sheet.
  const int entry = EntryOfRow(row);
  return entry >= 0 && !files_.At(entry).described;
}

const ShopLine* OpenOrder::ShopLineOfRow(int row) const {
  const int entry = EntryOfRow(row);
  if (entry < 0) return nullptr;
  const FileEntry& file = files_.At(entry);
  // The pointer leads into the entry in the list, so it must not be held across a change of the
  // list.
  return file.described && file.shopLine ? &*file.shopLine : nullptr;
}

QStringList OpenOrder::ProposedSize(int row) {
  const int entry = EntryOfRow(row);
  if (entry < 0 || !LineTakesEdits(row)) return {};
  // A proposal not set means the image was not read yet; an empty one means there is nothing to
  // propose. Keeping the empty result saves reading the same image each time the line is shown.
  if (!files_.At(entry).proposal) files_.SetProposal(entry, ReadProposal(files_.At(entry).path));
  const QStringList& proposal = *files_.At(entry).proposal;
  return proposal.size() == 3 ? proposal : QStringList();
}

bool OpenOrder::DropProposalOnceSized(int row) {
  // One of the two cells is enough: a line with only a width typed in loses its proposal as well.
  if (sheet_.Cell(order::kColWidth, row).empty() && sheet_.Cell(order::kColHeight, row).empty())
    return false;
  const int entry = EntryOfRow(row);
  if (entry < 0) return false;
  const std::optional<QStringList>& held = files_.At(entry).proposal;
  // Never read: nothing was proposed, and nothing will be.
  const bool shown = held && !held->isEmpty();
  // `held` refers to the entry's own proposal, so `shown` has to be settled before this overwrites
  // it. The empty list, unlike an unset one, also keeps the image from being read later.
  files_.SetProposal(entry, QStringList());
  return shown;
}

void OpenOrder::FileSent(int entry) {
  const int line = RowOfEntry(entry);
  // The row is noted before the entry goes, because the removal emits changed() and a listener may
  // translate rows at once. If entry 1 of three is sent, row 2 is noted; the old entry 2 becomes
  // entry 1 and still maps to row 3.
  sentRows_.insert(std::lower_bound(sentRows_.begin(), sentRows_.end(), line), line);
  files_.RemoveAt(entry);
}

bool OpenOrder::DropSentLines() {
  if (sentRows_.empty()) return false;
  // sentRows_ is emptied before the sheet changes, as rows and entries correspond one to one
  // afterwards. The line count below therefore takes the sent lines from `rows`.
  const std::vector<int> rows = std::exchange(sentRows_, {});
  sheet_.RemoveLines(rows, files_.Count() + static_cast<int>(rows.size()));
  return true;
}

OpenOrder::Total OpenOrder::OrderTotal() const {
  Total total;
  for (int entry = 0; entry < files_.Count(); ++entry) {
    const FileEntry& file = files_.At(entry);
    const int row = RowOfEntry(entry);
    // The cells of a shop line count from 0 and the sheet's columns from 1, hence the - 1.
    const std::string& areaCell = file.described && file.shopLine
                                      ? file.shopLine->cells[order::kColArea - 1]
                                      : sheet_.Cell(order::kColArea, row);
    const std::string& totalCell = file.described && file.shopLine
                                       ? file.shopLine->cells[order::kColTotal - 1]
                                       : sheet_.Cell(order::kColTotal, row);
    const std::optional<qint64> lineArea = WholeNumber(areaCell);
    const std::optional<qint64> lineTotal = WholeNumber(totalCell);
    // A line needs both numbers to count. One with an area but no price adds nothing to either sum
    // and is only counted as unpriced.
    if (!lineArea || !lineTotal) {
      ++total.unpriced;
      continue;
    }
    total.area += *lineArea;
    total.price += *lineTotal;
  }
  return total;
}

keep::Order OpenOrder::ToKept(qint64 inFlight) const {
  keep::Order kept;
  kept.remark = remark_;
  kept.lastEntryId = lastEntryId_;
  kept.inFlight = inFlight;
  // The current row as it will stand once the lines of files sent meanwhile
  // are gone.
  const int current = sheet_.CurrentRow();
  // With rows 1 and 2 sent, current row 4 is entry 1 and is kept as row 2. If the current row is
  // the sent row 2 itself, only the one sent row above it is taken off, which gives row 1.
  const auto sentAbove = std::lower_bound(sentRows_.begin(), sentRows_.end(), current);
  const int currentEntry = EntryOfRow(current);
  kept.currentRow = currentEntry >= 0
                        ? currentEntry + 1
                        : std::max(1, current - static_cast<int>(sentAbove - sentRows_.begin()));
  kept.receiptFolder = receipt_.Folder();
  kept.withdrawn = withdrawn_;
  kept.entries.reserve(static_cast<std::size_t>(files_.Count()));
  for (int entry = 0; entry < files_.Count(); ++entry) {
    const FileEntry& file = files_.At(entry);
    keep::Entry& e = kept.entries.emplace_back();
    e.path = file.path;
    e.id = file.id;
    e.bytes = file.bytes;
    e.described = file.described;
    e.unconfirmed = file.unconfirmed;
    e.remoteName = file.remoteName;
    // A line the shop has is kept as the shop has it (the sheet's is empty).
    if (file.described && file.shopLine) {
      e.cells = file.shopLine->cells;
      e.options = file.shopLine->options;
      continue;
    }
    const int row = RowOfEntry(entry);
    for (int col = 1; col < order::kColumnCount; ++col)
      e.cells[static_cast<std::size_t>(col - 1)] = sheet_.Cell(col, row);
    e.options = sheet_.LoadFinishing(row);
  }
  return kept;
}

QStringList OpenOrder::FromKept(const keep::Order& kept) {
  QStringList moved;
  std::vector<FileEntry> entries;
  entries.reserve(kept.entries.size());
  // Only waiting files are counted, so this relies on no sent lines standing in the sheet when a
  // kept order is taken in.
  int line = files_.Count();
  for (const keep::Entry& e : kept.entries) {
    FileEntry& entry = entries.emplace_back();
    entry.path = e.path;
    entry.id = e.id;
    entry.bytes = e.bytes;
    // A kept line proposes no size from its image.
    entry.proposal = QStringList();
    entry.remoteName = e.remoteName;
    ++line;
    // The line is set up as for a new file first; the kept cells and options then replace whatever
    // defaults that wrote.
    sheet_.AddFileLine(ToCp(QDir::toNativeSeparators(e.path)), line);
    order::OrderSheet::Snapshot snapshot;
    snapshot.cells.push_back(e.cells);
    snapshot.options.push_back(e.options);
    if (e.described) {
      // The file may have reached the shop whole after the order was last
      // kept: the next run asks the shop before it sends.
      entry.described = true;
      entry.unconfirmed = true;
      entry.shopLine = ShopLine{e.cells, e.options};
      // The shop's copy now lives in shopLine. The row is emptied but not removed, so that the
      // rows below still match their entries.
      sheet_.ClearLine(line);
    } else {
      sheet_.RestoreSnapshot(snapshot, {line});
    }
    // A file that is gone stays in the list with its line; it is only reported to the caller.
    if (!QFileInfo::exists(e.path)) moved << QDir::toNativeSeparators(e.path);
  }
  files_.Append(std::move(entries));
  // Ids must not come round again, since withdrawn files are looked up by theirs. If the kept
  // entries end at id 7 but 9 was the last one given out, the next file gets 10.
  lastEntryId_ = std::max(lastEntryId_, kept.lastEntryId);
  receipt_.SetFolder(kept.receiptFolder);
  withdrawn_.insert(withdrawn_.end(), kept.withdrawn.begin(), kept.withdrawn.end());
  remark_ = kept.remark;
  // A kept row beyond the end of the sheet becomes its last row.
  const int row = std::min(kept.currentRow, sheet_.RowCount() - 1);
  sheet_.SetCurrentRow(row);
  emit changed();
  return moved;
}

// --- the order as the run sends it ---------------------------------------------

std::vector<PlanEntry> OpenOrder::Entries() const {
  std::vector<PlanEntry> entries;
  entries.reserve(static_cast<std::size_t>(files_.Count()));
  for (int i = 0; i < files_.Count(); ++i) {
    const FileEntry& file = files_.At(i);
    // The size is read from the disk now; file.bytes holds the one from when the file was added
    // and may be out of date.
    const QFileInfo local(file.path);
    entries.push_back({file.id, files_.RemoteName(i), local.exists() ? local.size() : -1,
                       file.unconfirmed, file.described});
  }
  return entries;
}

void OpenOrder::LeaveWhole(qint64 id) {
  // Its (emptied) line goes with it, so the lines still follow the list.
  if (const int entry = files_.IndexOf(id); entry >= 0) RemoveEntry(entry);
}

void OpenOrder::Rename(qint64 id, const std::string& name, bool described) {
  // The entry may have left the list since the plan was made; then there is nothing to rename.
  const int entry = files_.IndexOf(id);
  if (entry < 0) return;
  files_.SetRemoteName(entry, name);
  // The mark belonged to the upload under the old name and says nothing about the new one.
  files_.SetUnconfirmed(entry, false);
  // A line the shop does not have yet lists the new name.
  if (!described) sheet_.SetCell(order::kColFile, RowOfEntry(entry), name);
}

std::unique_ptr<transfer::OrderDetailsFile> OpenOrder::WriteDetails(const std::string& detailsFirst,
                                                                    const std::string& startStamp,
                                                                    std::vector<qint64>* ids) {
  transfer::OrderDetailsJob job;
  for (int entry = 0; entry < files_.Count(); ++entry) {
    if (files_.At(entry).described) continue;
    // ids and job.rows grow together, so the k-th id belongs to the k-th line of the details file.
    // Described() and NotDescribed() rely on that order.
    ids->push_back(files_.At(entry).id);
    job.rows.push_back(RowOfEntry(entry));
  }
  if (job.rows.empty()) return nullptr;
  const OrderHeader header = header_ ? header_() : OrderHeader{};
  job.firstPath = detailsFirst;
  job.texts = {header.title, remark_, header.name, header.telephone, header.address};
  job.startStamp = startStamp;
  // A function and not a finished stamp, so the time is taken when it is called. It captures
  // `this`, so the order must still exist then.
  job.endStamp = [this] { return transfer::MakeTimeStamp(clock_()); };
  // From here on the lines are held by the details file and the sheet's rows are empty.
  // Described() keeps them as the shop's lines, NotDescribed() puts them back into the sheet.
  auto details = std::make_unique<transfer::OrderDetailsFile>(sheet_, job);
  emit linesEmptied();
  return details;
}

void OpenOrder::Described(const std::vector<qint64>& ids,
                          const transfer::OrderDetailsFile& details) {
  const order::OrderSheet::Snapshot& lines = details.Lines();
  // An id no longer in the list is passed over, but k still counts it, so the remaining lines stay
  // with their own files.
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (const int entry = files_.IndexOf(ids[k]); entry >= 0)
      files_.SetDescribed(entry, ShopLine{lines.cells[k], lines.options[k]});
  }
  emit linesAtShop();
}

void OpenOrder::NotDescribed(const std::vector<qint64>& ids,
                             const transfer::OrderDetailsFile& details) {
  // Where the entries stand now (a row below 1 drops the line of one gone).
  std::vector<int> rows;
  // One row per id, also for those gone, or the lines after them would land in the wrong rows: ids
  // 4, 5 and 6 with 5 removed give rows 1, 0 and 2.
  for (const qint64 id : ids) {
    const int entry = files_.IndexOf(id);
    rows.push_back(entry >= 0 ? RowOfEntry(entry) : 0);
  }
  details.GiveLinesBack(sheet_, rows);
  emit linesBack();
}

std::unique_ptr<transfer::OrderDetailsFile> OpenOrder::WriteReplacement(
    const Replacement& replacement, const std::string& startStamp) {
  if (replacement.Notice()) {
    // A file withdrawn: its line as the shop has it, and a remark that it
    // will not come and is not to be printed.
    const auto withdrawn =
        std::find_if(withdrawn_.begin(), withdrawn_.end(),
                     [&](const keep::Withdrawn& w) { return w.id == replacement.id; });
    return WriteShortDetails(
        replacement.oldName,
        withdrawn != withdrawn_.end() ? ShopLine{withdrawn->cells, withdrawn->options}
                                      : std::optional<ShopLine>(),
        replacement.detailsFirst,
        QStringLiteral("客戶已取消 %1: 此檔不會送達; 若已收到部分或全部, 請勿輸出")
            .arg(FromCp(replacement.oldName)),
        startStamp);
  }
  // If the entry is gone there is no shop line to copy, and the short file lists just the new name
  // with what a new line starts with.
  const int entry = files_.IndexOf(replacement.id);
  return WriteShortDetails(replacement.newName,
                           entry >= 0 ? files_.At(entry).shopLine : std::optional<ShopLine>(),
                           replacement.detailsFirst,
                           QStringLiteral("本檔取代 %1 (該檔未完整, 請勿輸出), 請輸出 %2")
                               .arg(FromCp(replacement.oldName), FromCp(replacement.newName)),
                           startStamp);
}

std::unique_ptr<transfer::OrderDetailsFile> OpenOrder::WriteShortDetails(
    const std::string& name, const std::optional<ShopLine>& shopLine,
    const std::string& detailsFirst, const QString& remark, const std::string& startStamp) {
  // A sheet of its own with a single line, so that the order's sheet is left alone. It ends with
  // this method, so the details file must take what it needs while it is constructed.
  order::OrderSheet line;
  line.InitSheet();
  line.AddFileLine(name, 1);
  if (shopLine) {
    order::OrderSheet::Snapshot snapshot;
    snapshot.cells.push_back(shopLine->cells);
    snapshot.options.push_back(shopLine->options);
    line.RestoreSnapshot(snapshot, {1});
  }
  // Must follow the snapshot, whose file cell still has the name from the shop's line and would
  // overwrite this one.
  line.SetCell(order::kColFile, 1, name);
  const OrderHeader header = header_ ? header_() : OrderHeader{};
  transfer::OrderDetailsJob job;
  job.rows = {1};
  job.firstPath = detailsFirst;
  job.texts = {header.title, ToCp(remark), header.name, header.telephone, header.address};
  job.startStamp = startStamp;
  job.endStamp = [this] { return transfer::MakeTimeStamp(clock_()); };
  return std::make_unique<transfer::OrderDetailsFile>(line, job);
}

std::vector<Withdrawal> OpenOrder::Withdrawals() const {
  std::vector<Withdrawal> withdrawals;
  for (const keep::Withdrawn& withdrawn : withdrawn_)
    withdrawals.push_back({withdrawn.id, withdrawn.name});
  return withdrawals;
}

QStringList OpenOrder::TakeNotified() {
  // Handing the names over also empties the list, so each notice is reported once.
  return std::exchange(notified_, {});
}

void OpenOrder::Replaced(const Replacement& replacement) {
  if (replacement.Notice()) {
    // Once erased, the file no longer appears in Withdrawals(), so a later run plans no second
    // notice for it.
    std::erase_if(withdrawn_, [&](const keep::Withdrawn& w) { return w.id == replacement.id; });
    notified_ << FromCp(replacement.oldName);
    emit changed();
    return;
  }
  // The copy of the shop's line must name the file as the shop now has it, because ToKept() and
  // later short files are made from that copy.
  if (const int entry = files_.IndexOf(replacement.id); entry >= 0)
    files_.SetShopLineName(entry, replacement.newName);
}

std::vector<RunFile> OpenOrder::FilesToSend() const {
  // The files whose lines the shop has, in list order; entries added during
  // the run wait for a run that describes them.
  std::vector<RunFile> files;
  for (int entry = 0; entry < files_.Count(); ++entry) {
    const FileEntry& file = files_.At(entry);
    if (!file.described) continue;
    files.push_back({file.id, NativePath(file.path), files_.RemoteName(entry)});
  }
  return files;
}

std::optional<RunFile> OpenOrder::FirstUnreadable(std::string* why) const {
  // Opened as the send opens it, so the reason is the one the send gives.
  for (int entry = 0; entry < files_.Count(); ++entry) {
    const FileEntry& file = files_.At(entry);
    std::string error;
    // Every entry is tried, whether described or not, and the first failure ends the search. `why`
    // is written only when an entry is returned.
    if (!transfer::UploadSource::Open(NativePath(file.path), error)) {
      *why = error;
      return RunFile{file.id, NativePath(file.path), files_.RemoteName(entry)};
    }
  }
  return std::nullopt;
}

std::vector<OrderConcern> OpenOrder::Concerns() const {
  std::vector<OrderConcern> concerns;
  for (int entry = 0; entry < files_.Count(); ++entry) {
    const FileEntry& file = files_.At(entry);
    const int row = RowOfEntry(entry);
    const QString name = QFileInfo(file.path).fileName();
    // Checked for described lines too. A file that is missing has size 0 and so shows as changed,
    // unless it was empty when added; with -1 there is nothing to compare. The row number is
    // filled in first and the other three values in a single call, so that a "%3" within a file
    // name is not taken for a place to fill.
    if (const QFileInfo info(file.path); file.bytes >= 0 && info.size() != file.bytes)
      concerns.push_back(
          {OrderConcern::Field::kFile, row,
           QStringLiteral("第 %1 列 %2: 加入後已改變 (加入時 %3 位元組, 現在 %4 位元組)")
               .arg(row)
               .arg(name, Grouped(file.bytes), Grouped(info.size()))});
    // A line the shop has is the shop's already.
    if (file.described) continue;
    // Indexed by the column number itself, so cells[0] stays empty, unlike the cells of a kept
    // entry, which start at column 1.
    std::vector<std::string> cells(order::kColumnCount);
    for (int col = 1; col < order::kColumnCount; ++col)
      cells[static_cast<std::size_t>(col)] = sheet_.Cell(col, row);
    CheckLine(row, cells, name, &concerns);
  }
  // Only where the order details file will name them.
  if (std::any_of(files_.Entries().begin(), files_.Entries().end(),
                  [](const FileEntry& file) { return !file.described; })) {
    const OrderHeader header = header_ ? header_() : OrderHeader{};
    // Row 0 marks a concern that belongs to no line of the sheet.
    if (NotFilledIn(header.name))
      concerns.push_back({OrderConcern::Field::kName, 0, QStringLiteral("姓名沒有填")});
    if (NotFilledIn(header.telephone))
      concerns.push_back({OrderConcern::Field::kTelephone, 0, QStringLiteral("電話沒有填")});
  }
  return concerns;
}

void OpenOrder::Sent(qint64 id) {
  if (const int entry = files_.IndexOf(id); entry >= 0) FileSent(entry);
}

void OpenOrder::MarkUnconfirmed(qint64 id) {
  // Entries() passes this mark to the next run's plan, whose requests carry it along with the
  // local size.
  if (const int entry = files_.IndexOf(id); entry >= 0) files_.SetUnconfirmed(entry, true);
}

}  // namespace session
