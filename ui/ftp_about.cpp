/*
 * Builds the text and the window of an About box. Small helpers turn library version calls and
 * licence paths into strings, chosen at compile time for Windows or for Debian; Components(),
 * LicenceListPath() and QtSourceNote() combine them, and the dialog's constructor reads each once
 * to fill its labels and table. ShowAbout() is the entry point that keeps one visible box per
 * parent window. Licence files are named by path only; the one file opened here is the Windows
 * source list.
 */
#include "ui/ftp_about.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>

#include <curl/curl.h>

#include "ui/shopsettings.h"

// The copy's version and its package's name come from the build
// (ui/CMakeLists.txt gives them to this file alone).
#ifndef ONLINE_OUTPUT_VERSION_TEXT
#define ONLINE_OUTPUT_VERSION_TEXT ""
#endif
#ifndef ONLINE_OUTPUT_PACKAGE_NAME
#define ONLINE_OUTPUT_PACKAGE_NAME "online-output"
#endif

namespace about {
namespace {

// libcurl's version and the TLS library's, as loaded.
QString CurlVersion() {
  return QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version);
}
QString TlsVersion() {
  // ssl_version is null when libcurl was built without TLS; the text is then empty, no slash is
  // found, and the version cell stays blank.
  const char* ssl = curl_version_info(CURLVERSION_NOW)->ssl_version;
  const QString text = ssl ? QString::fromLatin1(ssl) : QString();
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  // Keeps what follows the library's name: in "OpenSSL/N" the slash is at 7, so mid(8) gives "N".
  // Text without a slash is shown whole.
  return slash < 0 ? text : text.mid(slash + 1);
}

#ifdef _WIN32
// A file of the install folder's licenses folder, as Windows writes it.
QString Installed(const QString& relative) {
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/licenses/") + relative);
}
#else
// A Debian package's copyright file.
QString DebianCopyright(const char* package) {
  return QStringLiteral("/usr/share/doc/%1/copyright").arg(QLatin1String(package));
}
#endif

}  // namespace

QString Version() {
  // QStringLiteral needs a string literal, so the build must define the macro with its quotes;
  // undefined, it gives an empty version.
  return QStringLiteral(ONLINE_OUTPUT_VERSION_TEXT);
}

QString LicenceListPath() {
#ifdef _WIN32
  return Installed(QStringLiteral("README.txt"));
#else
  return DebianCopyright(ONLINE_OUTPUT_PACKAGE_NAME);
#endif
}

QString QtSourceNote() {
#ifdef _WIN32
  // The versions the build used, as the install folder lists them.
  QFile sources(Installed(QStringLiteral("SOURCES.txt")));
  // A list that can't be opened, or has no matching line, falls through to the note below that
  // names the licence list instead of a version.
  if (sources.open(QIODevice::ReadOnly | QIODevice::Text)) {
    // Reads at most 100 lines, so a wrongly large file can't hold up the dialog, which is built on
    // the calling thread.
    for (int lines = 0; lines < 100 && !sources.atEnd(); ++lines) {
      const QString line = QString::fromUtf8(sources.readLine()).trimmed();
      // The space at the end keeps out longer names such as "qt6-base-dev". Because the line is
      // trimmed first, a name with no version after it doesn't match either.
      if (line.startsWith(QStringLiteral("qt6-base "))) {
        // 9 is the length of "qt6-base " with its space; change both together.
        const QString version = line.mid(9);
        // One arg() call fills both places marked %1.
        return QStringLiteral(
                   "Qt 的原始碼：Debian 12 的原始碼套件 qt6-base %1（apt-get source qt6-base=%1）")
            .arg(version);
      }
    }
  }
  return QStringLiteral("Qt 的原始碼：見 %1").arg(LicenceListPath());
#else
  return QStringLiteral("Qt 的原始碼：Debian 的原始碼套件 qt6-base（apt-get source qt6-base）");
#endif
}

std::vector<Component> Components() {
  const QString qt = QString::fromLatin1(qVersion());
#ifdef _WIN32
  // Values follow the field order of Component. An empty version leaves its cell blank.
  return {
      {QStringLiteral("Qt"), qt, QStringLiteral("LGPL-3.0"),
       Installed(QStringLiteral("Qt/LGPL-3.0-only.txt"))},
      {QStringLiteral("Qt 繁體中文翻譯"), qt, QStringLiteral("LGPL-3.0"),
       Installed(QStringLiteral("Qt-translations/LGPL-3.txt"))},
      {QStringLiteral("libcurl"), CurlVersion(), QStringLiteral("curl (MIT/X)"),
       Installed(QStringLiteral("curl/COPYING.txt"))},
      {QStringLiteral("OpenSSL"), TlsVersion(), QStringLiteral("Apache-2.0"),
       Installed(QStringLiteral("OpenSSL/LICENSE.txt"))},
      {QStringLiteral("libstdc++, libgcc (MinGW-w64)"), QString(),
       QStringLiteral("GPL-3.0 with the GCC Runtime Library Exception"),
       Installed(QStringLiteral("MinGW-w64/libstdc++-libgcc-copyright.txt"))},
      {QStringLiteral("winpthreads (MinGW-w64)"), QString(), QStringLiteral("MIT"),
       Installed(QStringLiteral("MinGW-w64/winpthreads-copyright.txt"))},
  };
#else
  // Each path is built from the Debian package name, so a renamed package needs its new name here;
  // nothing checks that the file exists.
  return {
      {QStringLiteral("Qt"), qt, QStringLiteral("LGPL-3.0"), DebianCopyright("libqt6core6")},
      {QStringLiteral("Qt 繁體中文翻譯"), qt, QStringLiteral("LGPL-3.0"),
       DebianCopyright("qt6-translations-l10n")},
      {QStringLiteral("libcurl"), CurlVersion(), QStringLiteral("curl (MIT/X)"),
       DebianCopyright("libcurl4")},
      {QStringLiteral("OpenSSL"), TlsVersion(), QStringLiteral("Apache-2.0"),
       DebianCopyright("libssl3")},
      {QStringLiteral("AR PL UMing"), QString(), QStringLiteral("Arphic Public License"),
       DebianCopyright("fonts-arphic-uming")},
      {QStringLiteral("libstdc++, libgcc"), QString(),
       QStringLiteral("GPL-3.0 with the GCC Runtime Library Exception"),
       DebianCopyright("libstdc++6")},
      {QStringLiteral("GNU C Library"), QString(), QStringLiteral("LGPL-2.1"),
       DebianCopyright("libc6")},
  };
#endif
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutDialog"));
  setWindowTitle(QStringLiteral("關於線上輸出"));
  const QString brand = QString::fromUtf8(shop::kBrand);

  auto* layout = new QVBoxLayout(this);
  // The <b> tag makes QLabel treat this as rich text, so brand and version are escaped. The labels
  // below are set to plain text and take their values unescaped.
  auto* name = new QLabel(
      QStringLiteral("<b>%1線上輸出</b> %2").arg(brand.toHtmlEscaped(), Version().toHtmlEscaped()),
      this);
  name->setObjectName(QStringLiteral("AboutName"));
  layout->addWidget(name);
  auto* owner = new QLabel(QStringLiteral("%1 的客戶下單與傳檔程式。").arg(brand), this);
  owner->setObjectName(QStringLiteral("AboutBrand"));
  owner->setTextFormat(Qt::PlainText);
  layout->addWidget(owner);
  auto* intro =
      new QLabel(QStringLiteral("本程式使用下列程式庫，各依其授權條款提供，授權全文在：\n%1")
                     .arg(LicenceListPath()),
                 this);
  intro->setObjectName(QStringLiteral("AboutLicences"));
  intro->setTextFormat(Qt::PlainText);
  // Lets the path be selected and copied with the mouse.
  intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* source = new QLabel(QtSourceNote(), this);
  source->setObjectName(QStringLiteral("AboutQtSource"));
  source->setTextFormat(Qt::PlainText);
  source->setTextInteractionFlags(Qt::TextSelectableByMouse);
  source->setWordWrap(true);
  layout->addWidget(source);

  const std::vector<Component> components = Components();
  // The four columns match the header labels and the four fields listed in the loop below; a new
  // field means changing all three.
  table_ = new QTableWidget(static_cast<int>(components.size()), 4, this);
  table_->setObjectName(QStringLiteral("AboutComponents"));
  table_->setAccessibleName(QStringLiteral("授權條款"));
  table_->setHorizontalHeaderLabels({QStringLiteral("元件"), QStringLiteral("版本"),
                                     QStringLiteral("授權"), QStringLiteral("授權全文")});
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (int row = 0; row < static_cast<int>(components.size()); ++row) {
    const Component& c = components[static_cast<size_t>(row)];
    int col = 0;
    for (const QString& text : {c.name, c.version, c.licence, c.text}) {
      // The table takes ownership of each item.
      table_->setItem(row, col++, new QTableWidgetItem(text));
    }
  }
  // The whole table at once, without scrolling, where the screen has room.
  table_->resizeColumnsToContents();
  // Rows come after columns, since the height of wrapped text depends on the column width.
  table_->resizeRowsToContents();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  const int frame = 2 * table_->frameWidth();
  // Sums frame and columns; the hidden vertical header adds nothing.
  int width = frame;
  for (int col = 0; col < table_->columnCount(); ++col) width += table_->columnWidth(col);
  int height = frame + table_->horizontalHeader()->sizeHint().height();
  for (int row = 0; row < table_->rowCount(); ++row) height += table_->rowHeight(row);
  // The caps keep the minimum size within 1000 by 600: a content width of 1240 gives 1000 and the
  // table scrolls, while a height of 242 stays 242.
  table_->setMinimumSize(std::min(width, 1000), std::min(height, 600));
  layout->addWidget(table_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // Changing the text leaves the button's role alone, so it still emits accepted().
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("確定"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

AboutDialog* ShowAbout(QWidget* parent) {
  // Without a parent there is nothing to search, so each call opens a new box.
  if (parent) {
    for (AboutDialog* open : parent->findChildren<AboutDialog*>(Qt::FindDirectChildrenOnly)) {
      if (!open->isVisible()) continue;  // closed, deleted soon
      open->raise();
      open->activateWindow();
      return open;
    }
  }
  auto* dialog = new AboutDialog(parent);
  // The box is deleted after closing, so a caller must not keep the returned pointer beyond that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show(), as modality changed on a visible window has no effect until it is hidden
  // and shown again.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
  return dialog;
}

}  // namespace about
