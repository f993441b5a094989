#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

// The customer's receipt of an order: one folder per order under Documents,
// named by the date and time the order's first send was confirmed, holding a
// copy of every order details file the shop confirmed and a list of every
// file the shop confirmed (its name at the shop, its bytes, when). Nothing
// of it holds the password.
namespace receipt {

// The name of the list inside a receipt folder.
QString ListName();

// Where every receipt folder goes: 線上輸出訂單 under Documents.
QString ReceiptsFolder();

// Whether `folder` is one the program made for a receipt: a folder, not a
// link, right inside ReceiptsFolder().
bool IsReceiptFolder(const QString& folder);

// One order's receipt. Its folder is made with the first send the shop
// confirmed; a write that fails does not stop the sending: the first
// failure is kept for the customer (Error).
class Receipt {
 public:
  using Clock = std::function<std::tm()>;
  explicit Receipt(Clock clock);
  ~Receipt();  // writes what is still to be written
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;

  // The folder of the order ("" until something of it reached the shop).
  const QString& Folder() const { return folder_; }
  // Continues the receipt of an order kept from an earlier run; a folder
  // that is not a receipt folder (IsReceiptFolder) is not used: the order
  // gets a new one.
  void SetFolder(const QString& folder);
  // The first write that failed ("" for none).
  const QString& Error() const { return error_; }

  // Copies an order details file the shop confirmed into the folder and
  // lists it under `cp950Name`, the name the shop has it under.
  void AddDetails(const std::filesystem::path& details, const std::string& cp950Name);
  // Lists a file the shop confirmed under `remoteName` (code page 950). With
  // `once`, a name listed already is not listed again (a file found whole at
  // the shop after a restart may have been listed before the program ended);
  // that reads the list, so it is for such rare files only. The line is
  // timed now and written with the next Flush: the client confirms files a
  // look at a time, and its owner flushes after each look (or, failing
  // that, the event loop does as soon as it runs again).
  void AddFile(const std::string& remoteName, qint64 bytes, bool once = false);

  // Writes the lines added since the last flush to the list, in one write.
  void Flush();
  // A note of how the sending went ("此次傳送未加密..."): a line of its own
  // before the next one listed, "※ time text", so a note on a login that
  // sends nothing makes no folder. An empty text drops a note not written.
  void Note(const QString& text) { note_ = text; }

  // Closes the list, which stays open between lines while files go out (at
  // the end of a run, so the folder is the customer's again); flushes first.
  void CloseList();
  // The order is complete: what the customer is told, and the receipt is
  // done with (the next file added starts a new one).
  struct Closing {
    QString folder;
    QString error;
  };
  Closing Finish();

 private:
  // Makes the folder if need be and runs `add` on it; a failure is kept.
  void Add(const std::function<bool(const std::tm& when, QString* error)>& add);
  // Adds one line "time <TAB> name <TAB> bytes" to the list's lines to write.
  bool Append(const QString& name, qint64 bytes, const std::tm& when, bool once, QString* error);
  // Writes the lines to write; false with `error` set when that fails.
  bool WritePending(QString* error);

  Clock clock_;
  QString folder_;
  QString error_;
  // The list, kept open while files go out: a run of many small files
  // appends a line after each, and opening the list for each cost more
  // than the line.
  QFile list_;
  // The lines added since the last flush (the list's path is list_'s), and
  // the flush the event loop makes when no owner flushed first.
  QByteArray pending_;
  QTimer flushSoon_;
  QString note_;  // see Note
};

// What begins a note's line in the list (Receipt::Note).
inline constexpr QChar kNoteMark = QChar(0x203B);  // ※

}  // namespace receipt
