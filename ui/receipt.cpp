#include "ui/receipt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fstream>
#include <iterator>
#include <string>

#include "order/cp950.h"
#include "ui/ftp_p.h"

namespace receipt {
namespace {

QString Stamp(const std::tm& when, const char* format) {
  char text[64] = {};
  std::strftime(text, sizeof text, format, &when);
  return QString::fromLatin1(text);
}

// The list last appended to, kept open while files go out: a run of many
// small files appends a line after each, and opening the list for each cost
// the window more than the line. Only the window's thread uses it.
struct OpenList {
  QString path;
  QFile file;
};

OpenList& KeptList() {
  static OpenList list;
  return list;
}

// Appends one line "time <TAB> name <TAB> bytes" to the list; the list is
// UTF-8 with a byte-order mark and CR LF line ends, so Notepad shows it too.
// Each line is written through at once (flushed), so a crash loses none.
bool Append(const QString& folder, const QString& name, qint64 bytes, const std::tm& when,
            bool once, QString* error) {
  const QString path = folder + QLatin1Char('/') + ListName();
  OpenList& kept = KeptList();
  if (once || kept.path != path || !kept.file.isOpen()) {
    CloseList();
    QFile list(path);
    if (once && list.exists() && list.open(QIODevice::ReadOnly)) {
      const QByteArray listed = list.readAll();
      list.close();
      if (listed.contains('\t' + name.toUtf8() + '\t')) return true;
    }
  }
  bool fresh = false;
  if (!kept.file.isOpen()) {
    kept.file.setFileName(path);
    fresh = !kept.file.exists();
    if (!kept.file.open(QIODevice::WriteOnly | QIODevice::Append)) {
      if (error) *error = kept.file.errorString();
      return false;
    }
    kept.path = path;
  }
  QByteArray line;
  if (fresh)
    line += QByteArray("\xEF\xBB\xBF") +
            QStringLiteral("輸出中心確認收到的檔案 (時間, 在輸出中心的檔名, 位元組)\r\n").toUtf8();
  line += (Stamp(when, "%Y-%m-%d %H:%M:%S") + QLatin1Char('\t') + name + QLatin1Char('\t') +
           QString::number(bytes) + QStringLiteral("\r\n"))
              .toUtf8();
  if (kept.file.write(line) != line.size() || !kept.file.flush()) {
    if (error) *error = kept.file.errorString();
    CloseList();
    return false;
  }
  return true;
}

}  // namespace

void CloseList() {
  OpenList& kept = KeptList();
  kept.file.close();
  kept.path.clear();
}

QString ListName() {
  return QStringLiteral("已送達的檔案.txt");
}

QString NewFolder(const std::tm& when, QString* error) {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                       QStringLiteral("/線上輸出訂單/") + Stamp(when, "%Y-%m-%d %H-%M-%S");
  QString folder = base;
  for (int n = 2; QFileInfo::exists(folder); ++n) folder = base + QStringLiteral(" (%1)").arg(n);
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("無法建立資料夾 ") + QDir::toNativeSeparators(folder);
    return {};
  }
  return folder;
}

bool AddDetails(const QString& folder, const std::filesystem::path& details,
                const std::string& cp950Name, const std::tm& when, QString* error) {
  // The copy takes the name the shop has, decoded. The local file's name is
  // not read back: on Windows a narrow std::filesystem name is not code page
  // 950, and a trail byte 0x5C of 許 or 功 would read as a separator.
  const QString name = form1::FromCp(cp950Name);
  std::ifstream in(details, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  QFile copy(folder + QLatin1Char('/') + name);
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
  return Append(folder, name, static_cast<qint64>(bytes.size()), when, false, error);
}

bool AddFile(const QString& folder, const std::string& remoteName, qint64 bytes,
             const std::tm& when, bool once, QString* error) {
  return Append(folder, form1::FromCp(remoteName), bytes, when, once, error);
}

}  // namespace receipt
