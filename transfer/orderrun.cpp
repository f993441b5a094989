/*
 * Writes an order's details file into a temporary folder whose name carries the process id,
 * empties the sheet lines it describes and can restore them from a snapshot. A separate sweep
 * reads the id back out of such names and deletes folders whose process is gone, so prefix,
 * constructor and sweep pattern have to change together.
 */
#include "transfer/orderrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

#include "order/cp950.h"

namespace transfer {
namespace {

// "online-output-details-<pid>-XXXXXX" in the temporary folder.
const char kDetailsFolderPrefix[] = "online-output-details-";

// A folder's path as the standard library takes it: UTF-16 on Windows, where
// a narrow path would be read in the machine's code page.
std::filesystem::path QtPath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Access denied counts as running, since a process that refuses the caller must exist. On POSIX,
// signal 0 delivers nothing and just checks the id.
bool ProcessRuns(qint64 pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

}  // namespace

int RemoveLeftOverDetails() {
  const QRegularExpression name(
      QStringLiteral("^%1(\\d+)-.{6}$").arg(QLatin1String(kDetailsFolderPrefix)));
  int removed = 0;
  QDir temp(QDir::tempPath());
  const QStringList candidates =
      temp.entryList({QLatin1String(kDetailsFolderPrefix) + QLatin1Char('*')},
                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QString& entry : candidates) {
    const QRegularExpressionMatch match = name.match(entry);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    // An id too large for 64 bits leaves ok false, and its folder stays.
    if (!ok || pid == QCoreApplication::applicationPid() || ProcessRuns(pid)) continue;
    if (QDir(temp.filePath(entry)).removeRecursively()) ++removed;
  }
  return removed;
}

OrderDetailsFile::OrderDetailsFile(order::OrderSheet& sheet, const OrderDetailsJob& job)
    : folder_(std::make_unique<QTemporaryDir>(
          QDir::tempPath() + QLatin1Char('/') + QLatin1String(kDetailsFolderPrefix) +
          QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"))),
      name_(OrderDetailsName(job.firstPath)) {
  if (!folder_->isValid()) {
    throw DetailsFileError(
        order::Utf8ToCp950("無法建立暫存資料夾: " + folder_->errorString().toStdString()));
  }
  // The order matters: a snapshot taken after emptying would have lost the lines, and a write that
  // throws must leave the sheet full.
  lines_ = sheet.TakeSnapshot(job.rows);
  path_ = WriteOrderDetails(sheet, job.rows, job.firstPath, job.texts, job.startStamp, job.endStamp,
                            QtPath(folder_->path()));
  sheet.EmptyLines(job.rows);
}

// The file goes first, then folder_ removes the directory as a member. The error_code overload
// keeps a failed removal from throwing out of the destructor.
OrderDetailsFile::~OrderDetailsFile() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove(path_, ignored);
}

void OrderDetailsFile::GiveLinesBack(order::OrderSheet& sheet, const std::vector<int>& rows) const {
  sheet.RestoreSnapshot(lines_, rows);
}

}  // namespace transfer
