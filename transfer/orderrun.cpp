/*
 * Sends an order's details file and its waiting files through the client, and clears details
 * folders whose process is gone. SendOrderDetails snapshots the lines, writes the file, empties
 * the lines and uploads; a failed upload puts the lines back. The process id in the folder's name
 * lets RemoveLeftOverDetails tell whether the owner still runs.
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

bool ProcessRuns(qint64 pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied means the process exists but may not be opened, so it counts as running and its
  // folder stays.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle becomes signalled when the process ends, so a wait of zero that times out
  // means it still runs.
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
#else
  // Signal 0 delivers nothing and only checks for the process; EPERM means it exists but may not
  // be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

}  // namespace

int RemoveLeftOverDetails() {
  // Must match the folder template in SendOrderDetails: "online-output-details-4711-aB3xYz" yields
  // 4711, and names of another shape are left alone.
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
    // An id too long for 64 bits fails to convert and its folder stays, as do those of this
    // process, which may be in use.
    if (!ok || pid == QCoreApplication::applicationPid() || ProcessRuns(pid)) continue;
    if (QDir(temp.filePath(entry)).removeRecursively()) ++removed;
  }
  return removed;
}

void SendOrderDetails(FtpClient& client, order::OrderSheet& sheet, const OrderDetailsJob& job,
                      const std::function<void()>& emptied,
                      const std::function<std::vector<int>()>& rowsNow) {
  // The file goes into a private folder that is removed with it.
  QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kDetailsFolderPrefix) +
                       QString::number(QCoreApplication::applicationPid()) +
                       QStringLiteral("-XXXXXX"));
  if (!folder.isValid()) {
    throw DetailsFileError(
        order::Utf8ToCp950("無法建立暫存資料夾: " + folder.errorString().toStdString()));
  }
  // Taken before EmptyLines, as the only copy to restore from. The file is written in between, so
  // a failed write leaves the sheet untouched.
  const order::OrderSheet::Snapshot before = sheet.TakeSnapshot(job.rows);
  const std::filesystem::path details =
      WriteOrderDetails(sheet, job.rows, job.firstPath, job.texts, job.startStamp, job.endStamp,
                        QtPath(folder.path()));
  sheet.EmptyLines(job.rows);
  if (emptied) emptied();
  try {
    client.Upload(details, OrderDetailsName(job.firstPath));
  } catch (...) {
    // The shop has nothing of these lines: they go back to their entries.
    sheet.RestoreSnapshot(before, rowsNow ? rowsNow() : job.rows);
    throw;
  }
  // Outside the try block: if this callback throws, the lines stay emptied, because the upload has
  // already succeeded.
  if (job.confirmed) job.confirmed(details);
  std::error_code ignored;
  std::filesystem::remove(details, ignored);
}

void SendWaitingFiles(FtpClient& client, const std::vector<WaitingFile>& files,
                      const std::function<void(std::int64_t id)>& sent) {
  std::vector<FtpClient::UploadFile> series;
  series.reserve(files.size());
  for (const WaitingFile& file : files) series.push_back({file.local, file.remoteName});
  // The series has the order of `files`, so the client's index also finds the id.
  client.UploadSeries(series, [&files, &sent](std::size_t index) { sent(files[index].id); });
}

}  // namespace transfer
