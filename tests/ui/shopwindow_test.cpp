// The window of a shop's own copy: built with the test shop's price list and
// texts (tests/shop/prices.tsv and texts.txt, turned into the order sheet's
// tables and the usage text by the same configure step as a shop's build).

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "windowfixture.h"

class ShopWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { fx = std::make_unique<WindowFixture>(); }
  void cleanup() { fx.reset(); }

  // The chooser offers the shop's materials in the file's order, and a pick
  // gives the line the shop's price.
  void chooserOffersTheShopsMaterialsAndPrices() {
    QListWidget* chooser = fx->Find<QListWidget>("ListBox2");
    QStringList names;
    for (int i = 0; i < chooser->count(); ++i) names << chooser->item(i)->text();
    QCOMPARE(names, (QStringList{"大幅海報紙", "戶外背膠冷裱加框板A", "PVC"}));

    fx->AddFiles({"/img/a.jpg"});
    fx->SetSheetCell(6, 1, "6");
    QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
    QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                      chooser->visualItemRect(chooser->item(1)).center());
    QCOMPARE(fx->Cell(4, 1), QStringLiteral("戶外背膠冷裱加框板A"));
    QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("120"));
    QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("720"));
    QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
    QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                      chooser->visualItemRect(chooser->item(2)).center());
    QCOMPARE(fx->Cell(4, 1), QStringLiteral("PVC"));
    QCOMPARE(fx->Cell(7, 1), QStringLiteral("7"));
    QCOMPARE(fx->Cell(8, 1), QStringLiteral("42"));
    QVERIFY(fx->errors.isEmpty());
  }

  // A new line gets the first material of the shop's list at its price.
  void newLineGetsTheFirstMaterial() {
    fx->AddFiles({"/img/a.jpg", "/img/b.jpg"});
    for (int line = 1; line <= 2; ++line) {
      QCOMPARE(fx->Cell(4, line), QStringLiteral("大幅海報紙"));
      QCOMPARE(fx->Cell(7, line), QStringLiteral("35"));
    }
    QCOMPARE(fx->Edit("Edit7")->text(), QStringLiteral("大幅海報紙"));
  }

  // The finishing boxes keep their captions; the hints are the shop's (a box
  // it lists none for has none), and so is the usage text, line for line.
  void hintsAndUsageTextAreTheShops() {
    TForm1& w = fx->Window();
    QCOMPARE(w.CheckBoxes[5]->text(), QStringLiteral("加腳架"));
    QCOMPARE(w.CheckBoxes[5]->toolTip(), QStringLiteral("每支180元"));
    QCOMPARE(w.CheckBoxes[2]->text(), QStringLiteral("裱雙面"));
    QCOMPARE(w.CheckBoxes[2]->toolTip(), QStringLiteral("每才加12元"));
    for (int k : {0, 3, 9, 13, 14})
      QCOMPARE(w.CheckBoxes[static_cast<std::size_t>(k)]->toolTip(), QString());
    QCOMPARE(fx->Find<QPlainTextEdit>("Memo2")->toPlainText(),
             QStringLiteral("本店注意事項:\n加腳架每支180元, 裱雙面每才加12元 \"含稅\" \\ 100%\n"));
  }

 private:
  std::unique_ptr<WindowFixture> fx;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  ShopWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "shopwindow_test.moc"
