#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QTableWidget;

// The About box (關於): the program's name and version, the shop's brand,
// and the libraries the program comes with, each with its licence and where
// its licence text is on this computer.
namespace about {

struct Component {
  QString name;     // "Qt", "libcurl", ...
  QString version;  // as loaded, where the library tells it
  QString licence;  // "LGPL-3.0", ...
  QString text;     // the file (or files) holding its licence text
};

// The components of this build: on Windows the DLLs installed beside the
// program, with their texts in the install folder's licenses folder; on
// Linux the Debian packages the program's package depends on, with their
// copyright files.
std::vector<Component> Components();
// The copy's version (the package's and the installer's).
QString Version();
// Where the program's own copyright notice and the list of licences are.
QString LicenceListPath();
// How to get the source of the Qt the program uses (the LGPL's offer): the
// Debian source package, with the version the Windows build used.
QString QtSourceNote();

// The dialog: closes with 確定, Escape or its close box.
class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  // The table of components: name, version, licence, text.
  QTableWidget* ComponentTable() const { return table_; }

 private:
  QTableWidget* table_ = nullptr;
};

// Opens the About box over `parent`, window-modal, without waiting for it to
// be closed (it deletes itself then); an open box is raised, not doubled.
AboutDialog* ShowAbout(QWidget* parent);

}  // namespace about
