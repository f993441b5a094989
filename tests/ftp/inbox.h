#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reading a test server's inbox folder by raw name bytes: on POSIX a path is
// a byte string, so code page 950 names are reached exactly (Qt cannot name
// files whose names are not UTF-8).
namespace inbox {

QList<QByteArray> Names(const QString& dir);
// True and the content when `dir` holds a file with these raw name bytes.
bool File(const QString& dir, const QByteArray& rawName, QByteArray* content = nullptr);
// The size of that file, or -1 when there is none.
qint64 FileSize(const QString& dir, const QByteArray& rawName);
// Removes the folder and everything in it, whatever the names' bytes.
void RemoveAll(const QString& dir);

// The name a Windows program (under Wine) can reach a raw name by: each byte
// at or above 0x80, below 0x20, each of %\:*?"<>|, and dots and spaces at
// its end, as %XX. Wine would show the first as U+FFFD, and a Windows name
// cannot hold the others.
QByteArray WindowsName(const QByteArray& rawName);
#ifndef _WIN32
// Makes `mirror` (emptied first) hold every file of `dir` under its
// WindowsName: hard links where the folders share a disk, copies otherwise.
bool Mirror(const QString& dir, const QString& mirror);
#endif

}  // namespace inbox
