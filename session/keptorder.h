#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "order/finishing.h"

// The open order, kept on disk while the program runs, so that a crash, a
// kill or a restart of the machine loses nothing: the waiting list, every
// line with its finishing options, the remark and where the sending stood.
// One JSON file in the user's application data folder, replaced atomically.
namespace keep {

// One waiting file and its line.
struct Entry {
  QString path;
  qint64 id = 0;
  // The shop has its line in an order details file.
  bool described = false;
  // Its upload ended after the last byte, before the server confirmed it.
  bool unconfirmed = false;
  // The name it goes to the shop under (code page 950); empty: its bare name.
  std::string remoteName;
  // Columns 1 to 9 (code page 950): the line, or once described, the line as
  // the shop has it.
  std::vector<std::string> cells = std::vector<std::string>(9);
  order::FinishStates options{};
  // The file's size when it was added (-1: not known).
  qint64 bytes = -1;
};

// A file taken out of the order after the shop got its line, whose notice
// has not reached the shop yet.
struct Withdrawn {
  qint64 id = 0;
  std::string name;  // code page 950, as the shop's line gives it
  std::vector<std::string> cells = std::vector<std::string>(9);  // the shop's line
  order::FinishStates options{};
};

struct Order {
  std::vector<Entry> entries;
  std::vector<Withdrawn> withdrawn;
  std::string remark;  // code page 950
  qint64 lastEntryId = 0;
  // The entry whose upload had begun when the order was kept (0: none).
  qint64 inFlight = 0;
  // The current line (sheet row).
  int currentRow = 1;
  // The order's receipt folder, once something of it reached the shop.
  QString receiptFolder;
};

// A kept order that cannot be continued; what() is UTF-8 for the customer.
class Unreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's own format; a file of another format is not read.
inline constexpr int kFormat = 1;

QByteArray Compose(const Order& order);
// Throws Unreadable for a file that is damaged or of another format.
Order Parse(const QByteArray& bytes);

// Where the open order is kept.
QString KeptOrderFile();
// Writes the order (QSaveFile: the old file stays until the new one is whole).
// False with `error` set when it cannot be written.
bool Save(const Order& order, QString* error);
// Removes the kept order (the order is complete or empty).
void Remove();
// Writes the kept order on a thread of its own, so that the window never
// waits for the disk (a write ends with a flush to the disk, which can take
// long on a busy or slow one). Only the newest of the orders handed over
// meanwhile is written; writes and removals happen in the order given.
class Writer {
 public:
  // `failed` hears of a write that failed (on the writer's thread).
  explicit Writer(std::function<void(const QString& error)> failed);
  // Writes what is still to be written, then ends the thread.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Save(Order order);
  void Remove();
  // Returns once everything handed over is written.
  void Flush();

 private:
  void Run();

  std::function<void(const QString&)> failed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Order> order_;  // the newest order to write
  bool remove_ = false;         // or: remove the kept order
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// What stands at a path where the program keeps a file of its own, told
// without opening it: a FIFO would hold up whoever opens it for reading.
struct Standing {
  bool exists = false;
  bool regular = false;  // a regular file (or a link to one)
  // For anything else: what it is, for the customer ("具名管道 (FIFO)").
  QString what;
};
Standing WhatStandsAt(const QString& path);

// The whole of a regular file, read without waiting on anything else: a
// FIFO or device is opened without blocking and not read. nullopt with
// `error` set (for the customer) when it is not a regular file or cannot be
// read; `notRegular` tells which.
std::optional<QByteArray> ReadRegularFile(const QString& path, QString* error,
                                          bool* notRegular = nullptr);

// Moves the kept order into the folder of orders set aside, under a name
// that holds the date and time; returns its new path ("" when it could not
// be moved, then it is removed).
QString SetAside();

}  // namespace keep
