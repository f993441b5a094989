/*
 * Turns a transfer error into the Chinese text a customer reads: what happened to the file, and
 * what to do next. CustomerLead picks a sentence by the error's kind and fills in the file's name
 * through Named. DetailedMessage then sets such a lead before the technical words. Nothing is kept
 * between calls, so the order of calls does not matter.
 */
#include "ui/customermessage.h"

namespace form1 {
namespace {

// An empty name becomes the plain word for "file", so the sentences still read whole when no file
// is known; any other name goes in corner brackets.
QString Named(const QString& file) {
  return file.isEmpty() ? QStringLiteral("檔案") : QStringLiteral("「%1」").arg(file);
}

}  // namespace

QString CustomerLead(const transfer::FtpError& error, const QString& file) {
  using Kind = transfer::FtpErrorKind;
  // Spliced into the middle of sentences as %2, so it carries no closing punctuation: some texts
  // go on with 重傳 right after it.
  const QString again = QStringLiteral("按「中斷上傳」, 再按「開始上傳」");
  const QString lost =
      QStringLiteral("與輸出中心的連線中斷, %1沒有傳完。請確認網路連線後, %2重傳。");
  // Every kind has its reading: the customer never meets the client's or
  // the server's words alone.
  switch (error.GetKind()) {
    case Kind::kCannotConnect:
    case Kind::kConnectTimedOut:
      return QStringLiteral(
          "無法連線到輸出中心的伺服器。請確認網路連線正常, 稍後再按「開始上傳」; "
          "一直無法連線時, 請與輸出中心聯絡。");
    case Kind::kLoginRefused:
      return QStringLiteral("輸出中心的伺服器拒絕登入。請與輸出中心聯絡。");
    case Kind::kNoTls:
    case Kind::kTlsFailed:
      return QStringLiteral("與輸出中心的加密連線失敗, 沒有送出任何資料。請與輸出中心聯絡。");
    case Kind::kCutAtShop:
      // Both texts go in with one arg call, which replaces the markers in a single pass. With
      // chained calls, a file named "a%2.tif" would have its own %2 replaced by the button text.
      return QStringLiteral(
                 "%1到達輸出中心時不完整, 輸出中心不會使用它。請%2: "
                 "程式會問您改用新檔名重傳。")
          .arg(Named(file), again);
    case Kind::kDiskFull:
      return QStringLiteral(
                 "輸出中心的磁碟空間不足, %1沒有存入。請與輸出中心聯絡; "
                 "空間清出後, %2。")
          .arg(Named(file), again);
    // Leaves out `again`: the same name would probably be refused once more, so the customer is
    // told to remove the file, rename it and add it anew.
    case Kind::kRefused:
      return QStringLiteral(
                 "輸出中心拒絕存入%1, 多半是那裡已有同名的檔案。請在待傳檔案中"
                 "取消此檔, 將檔案改名後重新加入, 再按「開始上傳」。")
          .arg(Named(file));
    case Kind::kServerRefused:
      return QStringLiteral(
                 "輸出中心的伺服器拒絕了程式的要求, %1沒有傳完。請稍後%2; "
                 "一再發生時, 請與輸出中心聯絡。")
          .arg(Named(file), again);
    case Kind::kLocalUnreadable:
      return QStringLiteral(
                 "無法讀取%1, 它可能已被移動、改名或刪除。請在待傳檔案中取消此檔, "
                 "找到檔案後重新加入, 再按「開始上傳」。")
          .arg(Named(file));
    case Kind::kLocalChanged:
      return QStringLiteral("%1在傳送時被修改了, 沒有完整送出。請等檔案存好, 再%2。")
          .arg(Named(file), again);
    case Kind::kBadRemoteName:
      return QStringLiteral(
                 "%1的檔名無法在輸出中心使用。請在待傳檔案中取消此檔, "
                 "將檔案改名後重新加入, 再按「開始上傳」。")
          .arg(Named(file));
    case Kind::kStalled:
      return QStringLiteral("網路停滯太久, %1沒有傳完。請確認網路連線後, %2重傳。")
          .arg(Named(file), again);
    case Kind::kConnectionLost:
    case Kind::kNotConnected:
      return lost.arg(Named(file), again);
    case Kind::kDataConnectionRefused:
    case Kind::kDataConnectionTimedOut:
      // The run has tried active mode and then passive by the time this is said.
      return QStringLiteral(
                 "您的電腦與輸出中心之間無法建立資料連線 (主動與被動模式都試過了), "
                 "%1沒有傳出。您的網路、路由器或防火牆擋住了這種連線; 請告訴輸出中心: "
                 "伺服器的被動模式連接埠 (passive ports) 需要在防火牆上開放。")
          .arg(Named(file));
    case Kind::kDataConnectionStranger:
      // The run has gone on in passive mode by the time this is said.
      return QStringLiteral(
                 "有不是輸出中心伺服器的電腦連到了您電腦傳送檔案的連線, 程式拒絕了它, "
                 "%1沒有傳給它。請告訴輸出中心, 並%2重傳。")
          .arg(Named(file), again);
    case Kind::kDataTlsRefused:
      return QStringLiteral(
          "已以加密連線登入輸出中心, 但伺服器拒絕加密傳送檔案的連線, 沒有送出任何檔案。"
          "請與輸出中心聯絡。");
    // The upload has already stopped here, so the text names just the start button, not the
    // stop-then-start of `again`.
    case Kind::kStopped:
    case Kind::kClientClosed:
      return QStringLiteral("上傳已停止, %1沒有傳完。請再按「開始上傳」。").arg(Named(file));
    case Kind::kProtocol:
    case Kind::kOther:
      return QStringLiteral(
                 "與輸出中心的伺服器溝通時發生錯誤, %1沒有傳完。請稍後%2; "
                 "一再發生時, 請與輸出中心聯絡。")
          .arg(Named(file), again);
  }
  // Reached by a kind that has no case above; DetailedMessage then shows the technical words
  // alone.
  return {};
}

// Joins by + and not by arg, so percent signs in a server's reply stay as they are. Without a lead
// the caption is dropped too.
QString DetailedMessage(const QString& lead, const QString& words) {
  return lead.isEmpty() ? words : lead + kDetailsCaption + words;
}

}  // namespace form1
