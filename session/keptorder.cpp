/*
 * Keeps an open order on disk as JSON and brings it back. Writer holds at most one waiting
 * request, and its thread passes a waiting order to Save, which composes the text and replaces the
 * kept file. Parse takes such bytes and either returns a fully checked Order or throws Unreadable.
 * The keys and value forms in Compose and Parse must therefore change together. Remark, shop names
 * and cells are code page 950 in memory and UTF-8 in the file. ReadRegularFile and SetAside work
 * on the calling thread, outside Writer's lock.
 */
#include "session/keptorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <string>
#include <string_view>

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "order/cp950.h"

namespace keep {
namespace {

// The count of unconvertible characters is not asked for, so a character without a code page 950
// form turns into '?' and reading goes on.
std::string Cp(const QString& text) {
  return order::Utf8ToCp950(text.toStdString());
}

// Never returns, so code after a failed check may rely on the value being good.
[[noreturn]] void Damaged(const char* what) {
  throw Unreadable(std::string("檔案內容已損壞 (") + what + ")");
}

// A member that must be there with the given type.
QJsonValue Member(const QJsonObject& object, const char* key, QJsonValue::Type type) {
  // A missing key gives a value of type Undefined, so this one comparison catches both an absent
  // member and one of the wrong type.
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.type() != type) Damaged(key);
  return value;
}

qint64 Id(const QJsonObject& object, const char* key) {
  const double value = Member(object, key, QJsonValue::Double).toDouble();
  // The upper bound is 2^53, up to which a double holds every whole number. The range is tested
  // before the cast, because casting a double outside qint64's range is undefined. A fraction
  // fails the last test: 1.5 casts to 1, and 1.0 differs from 1.5.
  if (value < 0 || value > 9007199254740992.0 || value != static_cast<double>(qint64(value)))
    Damaged(key);
  return static_cast<qint64>(value);
}

// A name at the shop: a bare name, never one that leads to another folder.
QString ShopName(const QJsonObject& object, const char* key) {
  const QString name = Member(object, key, QJsonValue::String).toString();
  // Tested on the Unicode text, before conversion: a double-byte code page 950 character may have
  // the backslash's byte 0x5C as its second byte, and a byte search would refuse such a name. An
  // empty name passes here.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name == QLatin1String(".") || name == QLatin1String(".."))
    Damaged(key);
  return name;
}

// The "cells" and "options" of a line.
void ReadLine(const QJsonObject& item, std::vector<std::string>* cells,
              order::FinishStates* options) {
  const QJsonArray read = Member(item, "cells", QJsonValue::Array).toArray();
  // The vector passed in sets how many cells are required, so it must have its full size before
  // the call.
  if (read.size() != static_cast<qsizetype>(cells->size())) Damaged("cells");
  for (qsizetype c = 0; c < read.size(); ++c) {
    if (!read[c].isString()) Damaged("cells");
    (*cells)[static_cast<std::size_t>(c)] = Cp(read[c].toString());
  }
  const QString flags = Member(item, "options", QJsonValue::String).toString();
  // The length is checked first, so that flags[k] below stays inside the string.
  if (flags.size() != order::kOptionCount) Damaged("options");
  for (int k = 0; k < order::kOptionCount; ++k) {
    if (flags[k] != QLatin1Char('0') && flags[k] != QLatin1Char('1')) Damaged("options");
    (*options)[static_cast<std::size_t>(k)] = flags[k] == QLatin1Char('1');
  }
}

}  // namespace

// The file is written by hand rather than through QJsonDocument: for an
// order of 10,000 lines that is several times faster, and it is written a
// second after every change. Parse reads it with QJsonDocument.
namespace {

// Writes a quoted JSON string. Bytes from 0x80 up are copied as they are, so the input must
// already be valid UTF-8.
void AppendString(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// The key is not escaped, so it must hold no quote, backslash or control character.
void AppendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

// "cells":[...],"options":"0101..."
void AppendLine(std::string& out, const std::vector<std::string>& cells,
                const order::FinishStates& options) {
  // Writes members only: the caller supplies the braces and the comma before them.
  AppendKey(out, "cells");
  out += '[';
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) out += ',';
    AppendString(out, order::Cp950ToUtf8(cells[c]));
  }
  out += "],";
  AppendKey(out, "options");
  out += '"';
  for (const bool on : options) out += on ? '1' : '0';
  out += '"';
}

}  // namespace

QByteArray Compose(const Order& order) {
  std::string out;
  // Only an estimate that saves reallocations; 10,000 entries reserve 1,600,256 bytes, and the
  // string still grows when the text is longer.
  out.reserve(256 + order.entries.size() * 160);
  out += "{";
  AppendKey(out, "format");
  // Parse accepts this number alone and refuses a file with any other.
  out += std::to_string(kFormat);
  out += ',';
  AppendKey(out, "remark");
  AppendString(out, order::Cp950ToUtf8(order.remark));
  out += ',';
  AppendKey(out, "lastEntryId");
  out += std::to_string(order.lastEntryId);
  out += ',';
  AppendKey(out, "inFlight");
  out += std::to_string(order.inFlight);
  out += ',';
  AppendKey(out, "currentRow");
  out += std::to_string(order.currentRow);
  out += ',';
  AppendKey(out, "receiptFolder");
  AppendString(out, order.receiptFolder.toStdString());
  out += ',';
  AppendKey(out, "entries");
  out += '[';
  for (std::size_t i = 0; i < order.entries.size(); ++i) {
    const Entry& entry = order.entries[i];
    if (i > 0) out += ',';
    out += "\n{";
    AppendKey(out, "path");
    // Paths go from QString straight to UTF-8, not through code page 950, so characters that code
    // page lacks survive.
    AppendString(out, entry.path.toStdString());
    out += ',';
    AppendKey(out, "id");
    out += std::to_string(entry.id);
    out += ',';
    AppendKey(out, "bytes");
    out += std::to_string(entry.bytes);
    out += ',';
    AppendKey(out, "described");
    out += entry.described ? "true" : "false";
    out += ',';
    AppendKey(out, "unconfirmed");
    out += entry.unconfirmed ? "true" : "false";
    out += ',';
    AppendKey(out, "remoteName");
    AppendString(out, order::Cp950ToUtf8(entry.remoteName));
    out += ',';
    AppendLine(out, entry.cells, entry.options);
    out += '}';
  }
  out += ']';
  // Only where there are: an order kept without any reads as before.
  if (!order.withdrawn.empty()) {
    out += ',';
    AppendKey(out, "withdrawn");
    out += '[';
    for (std::size_t i = 0; i < order.withdrawn.size(); ++i) {
      const Withdrawn& withdrawn = order.withdrawn[i];
      if (i > 0) out += ',';
      out += "\n{";
      AppendKey(out, "id");
      out += std::to_string(withdrawn.id);
      out += ',';
      AppendKey(out, "name");
      AppendString(out, order::Cp950ToUtf8(withdrawn.name));
      out += ',';
      AppendLine(out, withdrawn.cells, withdrawn.options);
      out += '}';
    }
    out += ']';
  }
  out += "}\n";
  return QByteArray::fromStdString(out);
}

Order Parse(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) Damaged("JSON");
  const QJsonObject root = document.object();
  // The format is judged before any other member, so an order of another format is reported as
  // that and not as damaged.
  const QJsonValue format = root.value(QLatin1String("format"));
  if (!format.isDouble()) Damaged("format");
  if (format.toDouble() != kFormat)
    throw Unreadable("這份訂單是由其他版本的線上輸出保存的 (格式 " +
                     QString::number(format.toDouble()).toStdString() + "), 本版本無法讀取");

  Order order;
  order.remark = Cp(Member(root, "remark", QJsonValue::String).toString());
  order.lastEntryId = Id(root, "lastEntryId");
  order.inFlight = Id(root, "inFlight");
  order.currentRow = static_cast<int>(Id(root, "currentRow"));
  order.receiptFolder = Member(root, "receiptFolder", QJsonValue::String).toString();
  // Shared by both lists below: an id may occur once among entries and withdrawn files together.
  QSet<qint64> ids;
  for (const QJsonValue& value : Member(root, "entries", QJsonValue::Array).toArray()) {
    if (!value.isObject()) Damaged("entries");
    const QJsonObject item = value.toObject();
    Entry entry;
    entry.path = Member(item, "path", QJsonValue::String).toString();
    entry.id = Id(item, "id");
    // Id 0 is refused because inFlight uses 0 for none, and no id may be above lastEntryId.
    if (!QDir::isAbsolutePath(entry.path) || entry.id == 0 || entry.id > order.lastEntryId ||
        ids.contains(entry.id))
      Damaged("entries");
    ids.insert(entry.id);
    // Orders kept before the size was kept have none: not known.
    if (const QJsonValue size = item.value(QLatin1String("bytes")); !size.isUndefined()) {
      // Id() cannot be used here, since -1 is allowed too. Without the member, entry.bytes keeps
      // its initial value.
      const double number = size.toDouble();
      if (!size.isDouble() || number < -1 || number > 9007199254740992.0 ||
          number != static_cast<double>(static_cast<qint64>(number)))
        Damaged("bytes");
      entry.bytes = static_cast<qint64>(number);
    }
    entry.described = Member(item, "described", QJsonValue::Bool).toBool();
    entry.unconfirmed = Member(item, "unconfirmed", QJsonValue::Bool).toBool();
    entry.remoteName = Cp(ShopName(item, "remoteName"));
    ReadLine(item, &entry.cells, &entry.options);
    order.entries.push_back(std::move(entry));
  }
  const QJsonValue withdrawals = root.value(QLatin1String("withdrawn"));
  // An absent list is accepted, and toArray() then gives an empty array, so the loop does not run.
  // A null or another type counts as damage.
  if (!withdrawals.isUndefined() && !withdrawals.isArray()) Damaged("withdrawn");
  for (const QJsonValue& value : withdrawals.toArray()) {
    if (!value.isObject()) Damaged("withdrawn");
    const QJsonObject item = value.toObject();
    Withdrawn withdrawn;
    withdrawn.id = Id(item, "id");
    withdrawn.name = Cp(ShopName(item, "name"));
    // Unlike an entry, whose remoteName may be empty, a withdrawn file must have a name.
    if (withdrawn.id == 0 || withdrawn.id > order.lastEntryId || ids.contains(withdrawn.id) ||
        withdrawn.name.empty())
      Damaged("withdrawn");
    ids.insert(withdrawn.id);
    ReadLine(item, &withdrawn.cells, &withdrawn.options);
    order.withdrawn.push_back(std::move(withdrawn));
  }
  // Must come after both loops, as inFlight may name an entry or a withdrawn file.
  if (order.inFlight != 0 && !ids.contains(order.inFlight)) Damaged("inFlight");
  // Id() lets 0 through, but row 0 of the order sheet holds the column titles.
  if (order.currentRow < 1) Damaged("currentRow");
  return order;
}

QString KeptOrderFile() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/open-order.json");
}

bool Save(const Order& order, QString* error) {
  const QString path = KeptOrderFile();
  QDir().mkpath(QFileInfo(path).path());
  // QSaveFile writes to a temporary file and puts it in place of the old one only in commit(). If
  // a step fails, the previously kept order stays as it was.
  QSaveFile file(path);
  const QByteArray bytes = Compose(order);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

void Remove() {
  QFile::remove(KeptOrderFile());
}

// The thread may enter Run at once, so the members Run uses must be declared before thread_ in the
// class; declaration order decides, not the order written here. The failed callback is called on
// this thread.
Writer::Writer(std::function<void(const QString&)> failed)
    : failed_(std::move(failed)), thread_([this] { Run(); }) {}

// A request still waiting is carried out before the thread ends, since Run returns only when
// nothing is left; join() waits for that.
Writer::~Writer() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Returns without waiting for the disk. A newer order replaces one still waiting, so of three
// quick calls perhaps only the last is written.
void Writer::Save(Order order) {
  {
    const std::lock_guard lock(mutex_);
    order_ = std::move(order);
    // Save and Remove each cancel the other's waiting request, so order_ and remove_ are never
    // both set.
    remove_ = false;
  }
  // The writer thread and callers of Flush wait on the same condition variable; waking just one
  // could wake the wrong one.
  changed_.notify_all();
}

void Writer::Remove() {
  {
    const std::lock_guard lock(mutex_);
    // Drops an order not yet begun. One already being written is finished first, and the removal
    // follows in the next round.
    order_.reset();
    remove_ = true;
  }
  changed_.notify_all();
}

void Writer::Flush() {
  std::unique_lock lock(mutex_);
  // busy_ is needed because Run empties order_ before it writes. Flush says nothing about success,
  // and calling it from the failed callback would wait forever, as busy_ is still set there.
  changed_.wait(lock, [this] { return !busy_ && !order_ && !remove_; });
}

void Writer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || order_ || remove_; });
    if (!order_ && !remove_) return;  // stopped with nothing left to write
    // The request is taken out under the lock, so one that arrives during the write is seen as new
    // and gets its own round.
    std::optional<Order> order = std::exchange(order_, std::nullopt);
    const bool remove = std::exchange(remove_, false);
    busy_ = true;
    // Unlocked during disk work, so callers of Save and Remove are not held up and the failed
    // callback may call them.
    lock.unlock();
    QString error;
    // The keep:: prefix is needed here and below, because the plain names would find Writer's own
    // Remove and Save.
    if (remove)
      keep::Remove();
    else if (!keep::Save(*order, &error) && failed_)
      failed_(error);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

namespace {

#ifndef _WIN32
QString WhatMode(mode_t mode) {
  if (S_ISFIFO(mode)) return QStringLiteral("具名管道 (FIFO)");
  if (S_ISDIR(mode)) return QStringLiteral("資料夾");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("裝置");
  if (S_ISSOCK(mode)) return QStringLiteral("socket");
  return QStringLiteral("非一般檔案的項目");
}
#endif

}  // namespace

// Symbolic links are followed on either platform: a link to a regular file counts as regular, and
// a link to nothing as absent.
Standing WhatStandsAt(const QString& path) {
  Standing standing;
#ifdef _WIN32
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::path(path.toStdWString()), error);
  // What cannot be looked at counts as absent: opening it fails as well.
  if (status.type() == std::filesystem::file_type::none ||
      status.type() == std::filesystem::file_type::not_found)
    return standing;
  standing.exists = true;
  standing.regular = std::filesystem::is_regular_file(status);
  if (std::filesystem::is_directory(status))
    standing.what = QStringLiteral("資料夾");
  else if (!standing.regular)
    standing.what = QStringLiteral("非一般檔案的項目");
#else
  struct stat info {};
  // What cannot be looked at counts as absent: opening it fails as well.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return standing;
  standing.exists = true;
  standing.regular = S_ISREG(info.st_mode);
  if (!standing.regular) standing.what = WhatMode(info.st_mode);
#endif
  return standing;
}

std::optional<QByteArray> ReadRegularFile(const QString& path, QString* error, bool* notRegular) {
  // Either output pointer may be null.
  const auto fail = [&](const QString& why, bool notAFile) -> std::optional<QByteArray> {
    if (error) *error = why;
    if (notRegular) *notRegular = notAFile;
    return std::nullopt;
  };
  if (notRegular) *notRegular = false;
  // Looked at first, so that a FIFO or a device is not even opened.
  if (const Standing standing = WhatStandsAt(path); standing.exists && !standing.regular)
    return fail(standing.what, true);
  QFile file(path);
#ifdef _WIN32
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString(), false);
#else
  // Something put there since is opened without waiting and looked at again.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // An absent file passes the look above and ends here, with the system's error text and
  // notRegular false.
  if (fd < 0) return fail(qt_error_string(errno), false);
  struct stat info {};
  // fstat looks at the file actually opened, so a change at the path after the open has no effect
  // on the answer.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const QString what = WhatMode(info.st_mode);
    ::close(fd);
    return fail(what, true);
  }
  // Non-blocking mode was wanted for the open alone and is taken off again before reading.
  if (const int flags = ::fcntl(fd, F_GETFL); flags != -1)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // After success the QFile owns the descriptor and closes it; after a failure it is still ours to
  // close.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return fail(file.errorString(), false);
  }
#endif
  QByteArray bytes = file.readAll();
  // readAll() returns what it got even on failure, so only error() tells an empty file from a
  // failed read.
  if (file.error() != QFileDevice::NoError) return fail(file.errorString(), false);
  return bytes;
}

// Moves the kept file into a subfolder and returns its new path, or an empty string when the move
// fails. An order still waiting in a Writer would create the kept file anew afterwards.
QString SetAside() {
  const QString from = KeptOrderFile();
  const QString folder = QFileInfo(from).path() + QStringLiteral("/set-aside");
  QDir().mkpath(folder);
  // The stamp has no colons, which Windows file names cannot contain.
  const QString stamp =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
  QString to = folder + QStringLiteral("/order-") + stamp + QStringLiteral(".json");
  // A second file within the same second gets "-2" after the stamp, the next "-3", so earlier ones
  // are kept.
  for (int n = 2; QFileInfo::exists(to); ++n)
    to = folder + QStringLiteral("/order-%1-%2.json").arg(stamp).arg(n);
  return QFile::rename(from, to) ? to : QString();
}

}  // namespace keep
