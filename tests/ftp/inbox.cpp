/*
 * Turns a folder and a file name given as raw bytes into a filesystem path, and lists, reads,
 * measures, removes or mirrors files through it. Two sets of helpers do the mapping: on POSIX the
 * bytes go into the path unchanged, on Windows they go in through WindowsName and come back by
 * percent-decoding, so callers pass the same raw names on both. Mirror joins the two sides: built
 * on POSIX only, it lays out the escaped names that the Windows helpers look for.
 */
#include "inbox.h"

#include <QFile>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace inbox {
namespace {

#ifdef _WIN32
// Under Wine the test servers keep each name as its WindowsName (the Python
// server by its --escape-names, the shops' servers in a mirror folder).
std::filesystem::path Dir(const QString& dir) {
  return std::filesystem::path(dir.toStdWString());
}

std::filesystem::path RawPath(const QString& dir, const QByteArray& rawName) {
  return Dir(dir) / std::filesystem::path(WindowsName(rawName).toStdString());
}

QByteArray NameBytes(const std::filesystem::path& path) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(path.filename().string()));
}
#else
std::filesystem::path Dir(const QString& dir) {
  return std::filesystem::path(QFile::encodeName(dir).toStdString());
}

std::filesystem::path RawPath(const QString& dir, const QByteArray& rawName) {
  return Dir(dir) / std::filesystem::path(rawName.toStdString());
}

QByteArray NameBytes(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}
#endif

}  // namespace

QByteArray WindowsName(const QByteArray& rawName) {
  // Windows also drops dots and spaces at the end of a name.
  qsizetype kept = rawName.size();
  while (kept > 0 && (rawName[kept - 1] == '.' || rawName[kept - 1] == ' ')) --kept;
  // "a%b." becomes "a%25b%2E": the percent sign is escaped too, or decoding in NameBytes would not
  // give back the same bytes.
  QByteArray escaped;
  for (qsizetype i = 0; i < rawName.size(); ++i) {
    const char c = rawName[i];
    // char may be signed: byte 0xA4 would then be negative and miss the test for 0x80 and above.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte < 0x20 || std::strchr("%\\:*?\"<>|", c) != nullptr || i >= kept)
      escaped += '%' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
    else
      escaped += c;
  }
  return escaped;
}

QList<QByteArray> Names(const QString& dir) {
  QList<QByteArray> names;
  std::error_code ec;
  // With `ec` a folder that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(Dir(dir), ec))
    names.append(NameBytes(entry.path()));
  return names;
}

bool File(const QString& dir, const QByteArray& rawName, QByteArray* content) {
  std::ifstream in(RawPath(dir, rawName), std::ios::binary);
  if (!in) return false;
  if (content) {
    // In blocks, not byte by byte: files of many MiB are compared.
    content->clear();
    std::vector<char> block(1 << 16);
    // The last, shorter block makes read() fail although bytes came, so gcount() decides. 70000
    // bytes come as 65536, then 4464, then 0, which ends the loop.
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

#ifndef _WIN32
bool Mirror(const QString& dir, const QString& mirror) {
  // create_directories below returns false for a folder that is already there, so the old mirror
  // has to go first.
  RemoveAll(mirror);
  std::error_code ec;
  if (!std::filesystem::create_directories(Dir(mirror), ec)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(dir), ec)) {
    const std::filesystem::path to =
        Dir(mirror) / std::filesystem::path(WindowsName(NameBytes(entry.path())).toStdString());
    // Kept apart from `ec`: a link that fails but is made good by a copy must not turn the result
    // at the end into false.
    std::error_code linkError;
    std::filesystem::create_hard_link(entry.path(), to, linkError);
    if (linkError && !std::filesystem::copy_file(entry.path(), to, ec)) return false;
  }
  // Also false when `dir` could not be opened: the loop then runs zero times and `ec` holds the
  // reason.
  return !ec;
}
#endif

}  // namespace inbox
