// The About box (關於), opened from the real window as a customer opens it:
// the program's name, version and shop, and the libraries with their
// licences and where their texts are.

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "ui/ftp_about.h"
#include "windowfixture.h"

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fx = std::make_unique<WindowFixture>(); }
  void cleanup() { fx.reset(); }

  // 關於 sits in the tab bar's corner, clear of the tabs, and takes no room
  // from the pages: they stand where they stand without it.
  void buttonSitsBesideTheTabs() {
    TForm1& w = fx->Window();
    QToolButton* button = fx->Find<QToolButton>("AboutButton");
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("關於"));
    QCOMPARE(w.PageControl1->cornerWidget(Qt::TopRightCorner), button);
    QTabBar* tabs = w.PageControl1->tabBar();
    const QRect buttonRect(button->mapTo(&w, QPoint(0, 0)), button->size());
    for (int i = 0; i < tabs->count(); ++i) {
      const QRect tab(tabs->mapTo(&w, tabs->tabRect(i).topLeft()), tabs->tabRect(i).size());
      QVERIFY2(!tab.intersects(buttonRect), qPrintable(tabs->tabText(i)));
    }
    const QPoint page = w.TabSheet1->mapTo(&w, QPoint(0, 0));
    const QSize pageSize = w.TabSheet1->size();
    w.PageControl1->setCornerWidget(nullptr, Qt::TopRightCorner);
    button->hide();
    QTRY_COMPARE(w.TabSheet1->mapTo(&w, QPoint(0, 0)), page);
    QCOMPARE(w.TabSheet1->size(), pageSize);
  }

  // A click opens the box over the window; it names the program, its
  // version and the shop, lists every component with its licence and the
  // file of its text, and goes with Escape. The next click opens it again;
  // a second click while it is open opens no second box.
  void clickOpensTheBoxEscapeClosesIt() {
    TForm1& w = fx->Window();
    QToolButton* button = fx->Find<QToolButton>("AboutButton");
    for (int round = 0; round < 2; ++round) {
      QTest::mouseClick(button, Qt::LeftButton);
      QPointer<about::AboutDialog> box;
      QTRY_VERIFY((box = OpenBox(w)) != nullptr);
      QVERIFY(QTest::qWaitForWindowExposed(box.data()));
      QCOMPARE(box->windowModality(), Qt::WindowModal);
      QCOMPARE(box->parentWidget(), &w);

      const QString brand = w.windowTitle().section(QStringLiteral("線上輸出("), 0, 0);
      const QString name = box->findChild<QLabel*>(QStringLiteral("AboutName"))->text();
      QVERIFY2(name.contains(brand.toHtmlEscaped() + QStringLiteral("線上輸出")), qPrintable(name));
      QVERIFY(!about::Version().isEmpty());
      QVERIFY2(name.contains(about::Version()), qPrintable(name));
      QVERIFY(box->findChild<QLabel*>(QStringLiteral("AboutBrand"))->text().startsWith(brand));
      QVERIFY(box->findChild<QLabel*>(QStringLiteral("AboutLicences"))
                  ->text()
                  .contains(about::LicenceListPath()));
      QVERIFY(box->findChild<QLabel*>(QStringLiteral("AboutQtSource"))
                  ->text()
                  .contains(QStringLiteral("apt-get source qt6-base")));

      // What a customer reads: the components and their licences, with the
      // text of each where the Debian package of the component puts it.
      struct Row {
        const char* name;
        const char* licence;
        const char* text;
        bool versioned;
      };
      const Row expected[] = {
          {"Qt", "LGPL-3.0", "/usr/share/doc/libqt6core6/copyright", true},
          {"Qt 繁體中文翻譯", "LGPL-3.0", "/usr/share/doc/qt6-translations-l10n/copyright", true},
          {"libcurl", "curl (MIT/X)", "/usr/share/doc/libcurl4/copyright", true},
          {"OpenSSL", "Apache-2.0", "/usr/share/doc/libssl3/copyright", true},
          {"AR PL UMing", "Arphic Public License", "/usr/share/doc/fonts-arphic-uming/copyright",
           false},
          {"libstdc++, libgcc", "GPL-3.0 with the GCC Runtime Library Exception",
           "/usr/share/doc/libstdc++6/copyright", false},
          {"GNU C Library", "LGPL-2.1", "/usr/share/doc/libc6/copyright", false},
      };
      QTableWidget* table = box->ComponentTable();
      QCOMPARE(table->rowCount(), int(std::size(expected)));
      for (int row = 0; row < table->rowCount(); ++row) {
        const Row& e = expected[row];
        QCOMPARE(table->item(row, 0)->text(), QString::fromUtf8(e.name));
        QCOMPARE(table->item(row, 2)->text(), QString::fromUtf8(e.licence));
        QCOMPARE(table->item(row, 3)->text(), QString::fromUtf8(e.text));
        QVERIFY2(QFileInfo(table->item(row, 3)->text()).isFile(), e.text);
        QCOMPARE(table->item(row, 1)->text().isEmpty(), !e.versioned);
      }
      QCOMPARE(table->item(0, 1)->text(), QString::fromLatin1(qVersion()));

      QTest::mouseClick(button, Qt::LeftButton);
      QCOMPARE(VisibleBoxes(w), 1);

      QTest::keyClick(box.data(), Qt::Key_Escape);
      QTRY_VERIFY(box.isNull());
      QCOMPARE(VisibleBoxes(w), 0);
      QVERIFY(fx->errors.isEmpty());
    }
  }

 private:
  static about::AboutDialog* OpenBox(QWidget& w) {
    for (auto* box : w.findChildren<about::AboutDialog*>(Qt::FindDirectChildrenOnly))
      if (box->isVisible()) return box;
    return nullptr;
  }
  static int VisibleBoxes(QWidget& w) {
    int n = 0;
    for (auto* box : w.findChildren<about::AboutDialog*>(Qt::FindDirectChildrenOnly))
      n += box->isVisible() ? 1 : 0;
    return n;
  }

  std::unique_ptr<WindowFixture> fx;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  AboutTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "about_test.moc"
