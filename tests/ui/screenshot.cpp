// Makes docs/window.png: the real window, headless, with a three-line order.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ui/ftp.h"
#include "ui/seams.h"

// Fills in an order through simulated clicks and keystrokes, then saves a picture of the window to
// the path given as the only argument. It exits with 2 on a wrong argument count, and with 1 if
// the window is never exposed or the picture cannot be saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    qWarning("usage: make_screenshot OUTPUT.png");
    return 2;
  }
  // Declared before the application and the window, so it is destroyed, and its folder removed,
  // after both.
  QTemporaryDir config;
  // Every per-user folder (customer details, the kept order, receipts) is
  // under this one.
  qputenv("HOME", config.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("XDG_DATA_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("online-output"));
  TForm1 window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  seams::SetNextOpenFileNames({QStringLiteral("/home/amy/print/poster.jpg"),
                               QStringLiteral("/home/amy/print/banner.tif"),
                               QStringLiteral("/home/amy/print/許可證.jpg")});
  QTest::mouseClick(window.AddFiles, Qt::LeftButton);
  struct Line {
    const char *width, *height, *copies;
    int option;
  };
  // The option is an index into CheckBoxes: the second line is 120 by 45, 2 copies, with
  // CheckBoxes[8] clicked.
  const Line lines[] = {{"60", "90", "1", 0}, {"120", "45", "2", 8}, {"42", "59.4", "3", 3}};
  for (int i = 0; i < 3; ++i) {
    QListWidget* list = window.ListBox1;
    // visualItemRect gives viewport coordinates, so the click goes to the viewport, not the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(i)).center());
    QTest::keyClicks(window.Edit5, lines[i].width);
    QTest::keyClicks(window.Edit6, lines[i].height);
    // Selecting first makes the typed copies replace any text already there.
    window.Edit8->selectAll();
    QTest::keyClicks(window.Edit8, lines[i].copies);
    QTest::mouseClick(window.CheckBoxes[static_cast<std::size_t>(lines[i].option)], Qt::LeftButton);
  }
  window.Edit1->setText(QStringLiteral("王小明"));
  window.Edit3->setText(QStringLiteral("02-2345-6789"));
  window.Edit4->setText(QStringLiteral("台北市中正區重慶南路一段"));
  window.Edit12->setText(QStringLiteral("週五前取件"));
  // Lets the event loop handle pending updates before the grab.
  QTest::qWait(50);
  return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
