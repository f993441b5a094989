#include "transfer/orderrun.h"

#include <QTemporaryDir>

#include <system_error>

#include "order/cp950.h"

namespace transfer {

void SendOrderDetails(FtpClient& client, order::OrderSheet& sheet, const OrderDetailsJob& job,
                      const std::function<void()>& emptied,
                      const std::function<std::vector<int>()>& rowsNow) {
  // The file goes into a private folder that is removed with it.
  QTemporaryDir folder;
  if (!folder.isValid()) {
    throw DetailsFileError(
        order::Utf8ToCp950("無法建立暫存資料夾: " + folder.errorString().toStdString()));
  }
  const order::OrderSheet::Snapshot before = sheet.TakeSnapshot(job.rows);
  const std::filesystem::path details =
      WriteOrderDetails(sheet, job.rows, job.firstPath, job.texts, job.startStamp, job.endStamp,
                        std::filesystem::path(folder.path().toStdString()));
  sheet.EmptyLines(job.rows);
  if (emptied) emptied();
  try {
    client.Upload(details, details.filename().string());
  } catch (...) {
    // The shop has nothing of these lines: they go back to their entries.
    sheet.RestoreSnapshot(before, rowsNow ? rowsNow() : job.rows);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove(details, ignored);
}

void SendWaitingFiles(FtpClient& client, const std::function<bool()>& stop,
                      const std::function<std::optional<WaitingFile>()>& next,
                      const std::function<void(std::int64_t id)>& sent) {
  for (;;) {
    if (stop()) return;
    const std::optional<WaitingFile> file = next();
    if (!file) return;
    client.Upload(file->local, file->remoteName);
    sent(file->id);
  }
}

}  // namespace transfer
