#include "inbox.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace inbox {
namespace {

std::filesystem::path Dir(const QString& dir) {
  return std::filesystem::path(QFile::encodeName(dir).toStdString());
}

std::filesystem::path RawPath(const QString& dir, const QByteArray& rawName) {
  return Dir(dir) / std::filesystem::path(rawName.toStdString());
}

}  // namespace

QList<QByteArray> Names(const QString& dir) {
  QList<QByteArray> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(dir), ec)) {
    const std::string name = entry.path().filename().native();
    names.append(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  }
  return names;
}

bool File(const QString& dir, const QByteArray& rawName, QByteArray* content) {
  std::ifstream in(RawPath(dir, rawName), std::ios::binary);
  if (!in) return false;
  if (content) {
    // In blocks, not byte by byte: files of many MiB are compared.
    content->clear();
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
      content->append(block.data(), static_cast<qsizetype>(in.gcount()));
  }
  return true;
}

qint64 FileSize(const QString& dir, const QByteArray& rawName) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(RawPath(dir, rawName), ec);
  return ec ? -1 : static_cast<qint64>(size);
}

void RemoveAll(const QString& dir) {
  std::error_code ec;
  std::filesystem::remove_all(Dir(dir), ec);
}

}  // namespace inbox
