/*
 * Turns a transfer error into Chinese advice by testing its lead text and the code of the server's
 * reply. The tests run from top to bottom and the first match wins, so their order decides when
 * lead and code point to different advice. The leads are compared as text: rewording one where it
 * is raised loses its advice here.
 */
#include "ui/customermessage.h"

#include <string>

#include "transfer/errortext.h"

namespace form1 {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The three-digit code of a server's reply, or 0.
int ReplyCode(const std::string& reply) {
  if (reply.size() < 3) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
  }
  // Three digits are certain here, so stoi cannot throw: "553 Denied" gives 553, while "55" has
  // already given 0, a code no test matches.
  return std::stoi(reply.substr(0, 3));
}

QString Named(const QString& file) {
  return file.isEmpty() ? QStringLiteral("檔案") : QStringLiteral("「%1」").arg(file);
}

}  // namespace

QString CustomerLead(const transfer::FtpError& error, const QString& file) {
  const std::string& lead = error.Lead();
  const int code = ReplyCode(error.Reply());
  // Goes in by the same arg call as the file name, so a "%2" inside a name stays as it is; chained
  // calls would replace it.
  const QString again = QStringLiteral("按「中斷上傳」, 再按「開始上傳」");

  if (lead == "Connection Failed" || lead == "Connection Timed out")
    return QStringLiteral(
        "無法連線到輸出中心的伺服器。請確認網路連線正常, 稍後再按「開始上傳」; "
        "一直無法連線時, 請與輸出中心聯絡。");
  if (code == 530 || code == 331 || code == 332)
    return QStringLiteral("輸出中心的伺服器拒絕登入。請與輸出中心聯絡。");
  // Stands before the code tests, so a cut file whose reply is 550 gets this advice and not the
  // one about a name already taken.
  if (lead == transfer::kCutAtTheShopLead)
    return QStringLiteral(
               "%1到達輸出中心時不完整, 輸出中心不會使用它。請%2: "
               "程式會問您改用新檔名重傳。")
        .arg(Named(file), again);
  if (code == 452 || code == 552)
    return QStringLiteral(
               "輸出中心的磁碟空間不足, %1沒有存入。請與輸出中心聯絡; "
               "空間清出後, %2。")
        .arg(Named(file), again);
  // These codes do not prove a duplicate name, hence the hedged wording.
  if (code == 553 || code == 550 || code == 450)
    return QStringLiteral(
               "輸出中心拒絕存入%1, 多半是那裡已有同名的檔案。請在待傳檔案中"
               "取消此檔, 將檔案改名後重新加入, 再按「開始上傳」。")
        .arg(Named(file));
  // Matched by prefix, since the lead may go on with details such as the path.
  if (StartsWith(lead, "Cannot open local file") || StartsWith(lead, "Cannot read local file"))
    return QStringLiteral(
               "無法讀取%1, 它可能已被移動、改名或刪除。請在待傳檔案中取消此檔, "
               "找到檔案後重新加入, 再按「開始上傳」。")
        .arg(Named(file));
  if (StartsWith(lead, "The local file"))
    return QStringLiteral("%1在傳送時被修改了, 沒有完整送出。請等檔案存好, 再%2。")
        .arg(Named(file), again);
  if (StartsWith(lead, "TLS failed") || StartsWith(lead, "The server's certificate") ||
      StartsWith(lead, "The server does not offer TLS"))
    return QStringLiteral("與輸出中心的加密連線失敗, 沒有送出任何資料。請與輸出中心聯絡。");
  if (StartsWith(lead, "Upload stalled"))
    return QStringLiteral("網路停滯太久, %1沒有傳完。請確認網路連線後, %2重傳。")
        .arg(Named(file), again);
  if (code == 421 || code == 425 || code == 426 || code == 451 ||
      lead == "Failed sending data to the peer" ||
      lead == "Failure when receiving data from the peer" || lead == "Server reply timed out" ||
      lead == "Data connection not opened by the server in time")
    return QStringLiteral("與輸出中心的連線中斷, %1沒有傳完。請確認網路連線後, %2重傳。")
        .arg(Named(file), again);
  // For instance a 500 reply with an unlisted lead ends here.
  return {};
}

QString DetailedMessage(const QString& lead, const QString& words) {
  return lead.isEmpty() ? words : lead + kDetailsCaption + words;
}

}  // namespace form1
