#include "session/receipt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "session/cp950text.h"

namespace receipt {
namespace {

QString Stamp(const std::tm& when, const char* format) {
  char text[64] = {};
  std::strftime(text, sizeof text, format, &when);
  return QString::fromLatin1(text);
}

// A new receipt folder for an order whose first send was confirmed at
// `when` (a number is added when that folder exists already); "" with
// `error` set when it cannot be made.
QString NewFolder(const std::tm& when, QString* error) {
  const QString base = ReceiptsFolder() + QLatin1Char('/') + Stamp(when, "%Y-%m-%d %H-%M-%S");
  QString folder = base;
  for (int n = 2; QFileInfo::exists(folder); ++n) folder = base + QStringLiteral(" (%1)").arg(n);
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("無法建立資料夾 ") + QDir::toNativeSeparators(folder);
    return {};
  }
  return folder;
}

}  // namespace

QString ListName() {
  return QStringLiteral("已送達的檔案.txt");
}

QString ReceiptsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
         QStringLiteral("/線上輸出訂單");
}

Receipt::Receipt(Clock clock) : clock_(std::move(clock)) {
  flushSoon_.setSingleShot(true);
  flushSoon_.setInterval(0);
  QObject::connect(&flushSoon_, &QTimer::timeout, &flushSoon_, [this] { Flush(); });
}

Receipt::~Receipt() {
  Flush();
}

bool IsReceiptFolder(const QString& folder) {
  const QFileInfo info(folder);
  const QString receipts = QFileInfo(ReceiptsFolder()).canonicalFilePath();
  return !receipts.isEmpty() && info.isDir() && !info.isSymLink() &&
         QFileInfo(info.canonicalFilePath()).path() == receipts;
}

void Receipt::SetFolder(const QString& folder) {
  CloseList();
  folder_ = IsReceiptFolder(folder) ? folder : QString();
}

void Receipt::Add(const std::function<bool(const std::tm& when, QString* error)>& add) {
  const std::tm now = clock_();
  QString error;
  if (folder_.isEmpty()) folder_ = NewFolder(now, &error);
  if (!folder_.isEmpty() && add(now, &error)) return;
  // The first failure is told when the order completes; the sending goes on.
  if (error_.isEmpty()) error_ = error;
}

void Receipt::AddDetails(const std::filesystem::path& details, const std::string& cp950Name) {
  Add([&](const std::tm& when, QString* error) {
    // The copy takes the name the shop has, decoded. The local file's name
    // is not read back: on Windows a narrow std::filesystem name is not code
    // page 950, and a trail byte 0x5C of 許 or 功 would read as a separator.
    const QString name = session::FromCp(cp950Name);
    std::ifstream in(details, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QFile copy(folder_ + QLatin1Char('/') + name);
    if (!in.good() && !in.eof()) {
      if (error) *error = QStringLiteral("無法讀取 ") + name;
      return false;
    }
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        copy.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !copy.flush()) {
      if (error) *error = copy.errorString();
      return false;
    }
    // The shop has the order's lines now: its copy is listed at once.
    return Append(name, static_cast<qint64>(bytes.size()), when, false, error) &&
           WritePending(error);
  });
}

void Receipt::AddFile(const std::string& remoteName, qint64 bytes, bool once) {
  Add([&](const std::tm& when, QString* error) {
    return Append(session::FromCp(remoteName), bytes, when, once, error);
  });
}

// The list is UTF-8 with a byte-order mark and CR LF line ends, so Notepad
// shows it too. The lines of one look of the client go in one write; once
// written they survive the program's crash (the system holds them).
bool Receipt::Append(const QString& name, qint64 bytes, const std::tm& when, bool once,
                     QString* error) {
  const QString path = folder_ + QLatin1Char('/') + ListName();
  if (once) {
    CloseList();
    QFile listed(path);
    if (listed.exists() && listed.open(QIODevice::ReadOnly) &&
        listed.readAll().contains('\t' + name.toUtf8() + '\t'))
      return true;
  }
  bool fresh = false;
  if (!list_.isOpen() || list_.fileName() != path) {
    CloseList();
    list_.setFileName(path);
    fresh = !list_.exists();
    if (!list_.open(QIODevice::WriteOnly | QIODevice::Append)) {
      if (error) *error = list_.errorString();
      return false;
    }
  }
  if (fresh)
    pending_ +=
        QByteArray("\xEF\xBB\xBF") +
        QStringLiteral("輸出中心確認收到的檔案 (時間, 在輸出中心的檔名, 位元組)\r\n").toUtf8();
  if (!note_.isEmpty())
    pending_ += (QString(kNoteMark) + QLatin1Char(' ') + Stamp(when, "%Y-%m-%d %H:%M:%S") +
                 QLatin1Char(' ') + std::exchange(note_, {}) + QStringLiteral("\r\n"))
                    .toUtf8();
  pending_ += (Stamp(when, "%Y-%m-%d %H:%M:%S") + QLatin1Char('\t') + name + QLatin1Char('\t') +
               QString::number(bytes) + QStringLiteral("\r\n"))
                  .toUtf8();
  // Without an event loop to flush soon, the line is written now.
  if (QCoreApplication::instance() == nullptr) return WritePending(error);
  if (!flushSoon_.isActive()) flushSoon_.start();
  return true;
}

bool Receipt::WritePending(QString* error) {
  if (pending_.isEmpty()) return true;
  flushSoon_.stop();
  const QByteArray lines = std::exchange(pending_, {});
  if (list_.write(lines) != lines.size() || !list_.flush()) {
    if (error) *error = list_.errorString();
    list_.close();
    return false;
  }
  return true;
}

void Receipt::Flush() {
  QString error;
  // The first failure is told when the order completes, as Add's are.
  if (!WritePending(&error) && error_.isEmpty()) error_ = error;
}

void Receipt::CloseList() {
  Flush();
  list_.close();
}

Receipt::Closing Receipt::Finish() {
  CloseList();
  return {std::exchange(folder_, {}), std::exchange(error_, {})};
}

}  // namespace receipt
