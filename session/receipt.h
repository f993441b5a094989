#pragma once

#include <QFile>
#include <QString>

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

// One order's receipt. Its folder is made with the first send the shop
// confirmed; a write that fails does not stop the sending: the first
// failure is kept for the customer (Error).
class Receipt {
 public:
  using Clock = std::function<std::tm()>;
  explicit Receipt(Clock clock);
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;

  // The folder of the order ("" until something of it reached the shop).
  const QString& Folder() const { return folder_; }
  // Continues the receipt of an order kept from an earlier run.
  void SetFolder(const QString& folder);
  // The first write that failed ("" for none).
  const QString& Error() const { return error_; }

  // Copies an order details file the shop confirmed into the folder and
  // lists it under `cp950Name`, the name the shop has it under.
  void AddDetails(const std::filesystem::path& details, const std::string& cp950Name);
  // Lists a file the shop confirmed under `remoteName` (code page 950). With
  // `once`, a name listed already is not listed again (a file found whole at
  // the shop after a restart may have been listed before the program ended);
  // that reads the list, so it is for such rare files only.
  void AddFile(const std::string& remoteName, qint64 bytes, bool once = false);

  // A note of how the sending went ("此次傳送未加密..."): a line of its own
  // before the next one listed, "※ time text", so a note on a login that
  // sends nothing makes no folder. An empty text drops a note not written.
  void Note(const QString& text) { note_ = text; }

  // Closes the list, which stays open between lines while files go out (at
  // the end of a run, so the folder is the customer's again).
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
  // Appends one line "time <TAB> name <TAB> bytes" to the list.
  bool Append(const QString& name, qint64 bytes, const std::tm& when, bool once, QString* error);

  Clock clock_;
  QString folder_;
  QString error_;
  // The list, kept open while files go out: a run of many small files
  // appends a line after each, and opening the list for each cost more
  // than the line.
  QFile list_;
  QString note_;  // see Note
};

// What begins a note's line in the list (Receipt::Note).
inline constexpr QChar kNoteMark = QChar(0x203B);  // ※

}  // namespace receipt
