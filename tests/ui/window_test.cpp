#include "window_test.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <map>
#include <memory>

#include "formreader.h"
#include "order/cp950.h"
#include "order/finishing.h"
#include "session/readable.h"
#include "ui/customerdetails.h"
#include "ui/ftp.h"
#include "ui/seams.h"
#include "ui/translations.h"
#include "windowfixture.h"

namespace {

WindowFixture* fx = nullptr;

}  // namespace

void WindowTest::init() {
  fx = new WindowFixture;
}

void WindowTest::cleanup() {
  delete fx;
  fx = nullptr;
}

void WindowTest::firstStartDefaults() {
  TForm1& w = fx->Window();
  QCOMPARE(w.windowTitle(), QStringLiteral("Lumaro線上輸出(02-0000-0000)"));
  QCOMPARE(fx->Edit("Edit1")->text(), QStringLiteral("請務必填寫"));
  QCOMPARE(fx->Edit("Edit3")->text(), QStringLiteral("請務必填寫"));
  QCOMPARE(fx->Edit("Edit4")->text(), QString());
  QCOMPARE(fx->Edit("Edit12")->text(), QString());
  for (const char* name :
       {"Edit13", "Edit5", "Edit6", "Edit7", "Edit8", "Edit9", "Edit10", "Edit11", "Edit14"})
    QCOMPARE(fx->Edit(name)->text(), QString());
  for (QCheckBox* box : w.CheckBoxes) QVERIFY(!box->isChecked());
  const QStringList titles = {" ",    "檔名", "寬(cm)", "高(cm)", "紙質",
                              "份數", "才數", "單價",   "總價",   "後加工"};
  QCOMPARE(w.Sheet().RowCount(), 10);
  for (int col = 0; col < 10; ++col) QCOMPARE(fx->Cell(col, 0), titles[col]);
  for (int row = 1; row < 10; ++row) {
    QCOMPARE(fx->Cell(0, row), QString::number(row));
    for (int col = 1; col < 10; ++col) QCOMPARE(fx->Cell(col, row), QString());
  }
  // The grid shows the sheet: titles in the fixed header, numbers at the side.
  QCOMPARE(w.StringGrid1->model()->headerData(0, Qt::Horizontal).toString(), titles[1]);
  QCOMPARE(w.StringGrid1->model()->headerData(8, Qt::Vertical).toString(), QStringLiteral("9"));
  QListWidget* chooser = fx->Find<QListWidget>("ListBox2");
  QVERIFY(!chooser->isVisible());
  QCOMPARE(chooser->count(), 16);
  QCOMPARE(chooser->item(0)->text(), QStringLiteral("噴墨紙"));
  QCOMPARE(chooser->item(15)->text(), QStringLiteral("戶外帆布"));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("等待傳送"));
  QCOMPARE(w.PageControl1->currentIndex(), 0);
  QCOMPARE(w.PageControl1->tabText(0), QStringLiteral("線上輸出"));
  QCOMPARE(w.PageControl1->tabText(1), QStringLiteral("使用說明"));
}

void WindowTest::controlsStandAtTheirPlaces() {
  // On the line of a file, where every control of the form is in use (the
  // finishing boxes are off on a row without a file).
  fx->AddFiles({"/img/a.jpg"});
  const Form form = ReadForm(QStringLiteral(WINDOW_FORM));
  QVERIFY2(form.error.isEmpty(), qPrintable(form.error));
  int compared = 0;
  for (const FormWidget& c : form.widgets) {
    QWidget* widget = fx->Window().findChild<QWidget*>(c.name);
    if (c.name == QLatin1String("Form1")) widget = &fx->Window();
    QVERIFY2(widget, qPrintable(c.name));
    QVERIFY2(widget->inherits(c.className.toLatin1().constData()), qPrintable(c.name));
    ++compared;
    // The tabs follow the window; the grid's panel follows the bottom of its tab.
    const bool placedByTheWindow =
        c.parent.isEmpty() || c.parent == QLatin1String("Form1") ||
        c.parent == QLatin1String("PageControl1") || c.name == QLatin1String("Panel1") ||
        c.parent == QLatin1String("Panel1") || c.parent == QLatin1String("TabSheet2");
    if (c.geometry && !placedByTheWindow) {
      const QRect place = *c.geometry;
      // Labels and check boxes may be wider than designed, to show their text:
      // a check box grows to the right, a label to the right or, where a field
      // stands beside it, to the left.
      if (qobject_cast<QLabel*>(widget)) {
        QVERIFY2(widget->y() == place.y() && widget->height() == place.height(),
                 qPrintable(c.name));
        QVERIFY2(widget->x() <= place.x() && widget->geometry().intersects(place),
                 qPrintable(c.name));
      } else if (qobject_cast<QCheckBox*>(widget)) {
        QVERIFY2(widget->pos() == place.topLeft() && widget->height() == place.height(),
                 qPrintable(c.name));
        QVERIFY2(widget->width() >= place.width(), qPrintable(c.name));
      } else {
        QVERIFY2(widget->geometry() == place, qPrintable(c.name));
      }
    }
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    if (c.strings.contains(QStringLiteral("text"))) QCOMPARE(text, c.strings.value("text"));
    if (c.strings.contains(QStringLiteral("title"))) QCOMPARE(text, c.strings.value("title"));
    QCOMPARE(widget->toolTip(), c.strings.value(QStringLiteral("toolTip")));
    QCOMPARE(widget->isEnabled(), c.flags.value(QStringLiteral("enabled"), true));
  }
  QVERIFY(compared > 50);
  QVERIFY(fx->Find<QListWidget>("ListBox2")->isHidden());

  // The form's captions and hints are the order's finishing options.
  for (int k = 0; k < order::kOptionCount; ++k) {
    const QString name = TForm1::CheckBoxName(k);
    const FormWidget* box = form.Find(name);
    QVERIFY2(box, qPrintable(name));
    const order::FinishingOption& option = order::FinishingOptions[k];
    QCOMPARE(box->strings.value(QStringLiteral("text")),
             QString::fromStdString(order::Cp950ToUtf8(option.caption)));
    QCOMPARE(box->strings.value(QStringLiteral("toolTip")),
             QString::fromStdString(order::Cp950ToUtf8(option.hint)));
  }
  // The status label starts as "等待傳送"; the described places of two controls.
  QCOMPARE(fx->Find<QLabel>("LbStatus")->text(), QStringLiteral("等待傳送"));
  QCOMPARE(fx->Find<QWidget>("Edit5")->geometry(), QRect(84, 192, 41, 21));
  QCOMPARE(fx->Find<QWidget>("GroupBox1")->geometry(), QRect(448, 162, 249, 137));

  // Keyboard order on the first tab as the form gives it; disabled and hidden
  // controls and the group box (which takes no focus) are skipped.
  QStringList expectedOrder;
  for (const QString& name : form.tabStops) {
    const QWidget* stop = fx->Window().findChild<QWidget*>(name);
    QVERIFY2(stop, qPrintable(name));
    if (stop->isEnabled() && stop->isVisibleTo(&fx->Window()) &&
        (stop->focusPolicy() & Qt::TabFocus))
      expectedOrder << name;
  }
  QCOMPARE(expectedOrder.size(), 33);
  QWidget* widget = fx->Find<QWidget>("ListBox1");
  QStringList seen;
  for (int steps = 0; steps < 500 && seen.size() < expectedOrder.size(); ++steps) {
    const bool stop = widget->isEnabled() && widget->isVisibleTo(&fx->Window()) &&
                      (widget->focusPolicy() & Qt::TabFocus) &&
                      fx->Window().TabSheet1->isAncestorOf(widget);
    if (stop) seen << widget->objectName();
    widget = widget->nextInFocusChain();
  }
  QCOMPARE(seen, expectedOrder);
}

// The room a text needs in its label or check box, as Qt itself measures it:
// the size hint of the control, for a label that of a label like it whose
// text has no blanks at its end (they need no room).
int NeededWidth(QWidget* widget) {
  if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->sizeHint().width();
  auto* label = qobject_cast<QLabel*>(widget);
  QString text = label->text();
  while (text.endsWith(QLatin1Char(' '))) text.chop(1);
  QLabel like(text);
  like.setFont(label->font());
  like.setMargin(label->margin());
  like.setIndent(label->indent());
  like.setFrameStyle(label->frameStyle());
  like.setContentsMargins(label->contentsMargins());
  like.setTextFormat(label->textFormat());
  like.setAlignment(label->alignment());
  return like.sizeHint().width();
}

void WindowTest::everyTextFitsItsControl() {
  TForm1& w = fx->Window();
  QStringList cut;
  const auto check = [&](QWidget* widget) {
    if (widget->width() < NeededWidth(widget))
      cut << QStringLiteral("%1 \"%2\": %3 < %4")
                 .arg(widget->objectName(), qobject_cast<QLabel*>(widget)
                                                ? qobject_cast<QLabel*>(widget)->text()
                                                : qobject_cast<QCheckBox*>(widget)->text())
                 .arg(widget->width())
                 .arg(NeededWidth(widget));
  };
  for (QLabel* label : w.TabSheet1->findChildren<QLabel*>()) check(label);
  for (QCheckBox* box : w.CheckBoxes) check(box);
  // The status line shows every text the order run writes into it.
  for (const QString& status : {QStringLiteral("傳送輸出明細"), QStringLiteral("傳送完畢"),
                                QStringLiteral("連線失敗"), QStringLiteral("100%")}) {
    w.SetStatus(status);
    check(w.LbStatus);
  }
  QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
  // No label runs under a field, a button or another label beside it.
  for (QLabel* label : w.TabSheet1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->isHidden()) continue;
    for (QWidget* other : w.TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == label || other->isHidden()) continue;
      QVERIFY2(!label->geometry().intersects(other->geometry()),
               qPrintable(label->objectName() + QStringLiteral(" under ") + other->objectName()));
    }
  }
  // No check box covers another.
  for (QCheckBox* a : w.CheckBoxes)
    for (QCheckBox* b : w.CheckBoxes)
      QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
               qPrintable(a->objectName() + QLatin1Char(' ') + b->objectName()));
}

void WindowTest::usageTextHasItsThirtyLines() {
  const QString text = fx->Find<QPlainTextEdit>("Memo2")->toPlainText();
  const QStringList lines = text.split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 30);
  QCOMPARE(lines[0], QStringLiteral("注意!!!!"));
  // The program sends a file again under a free name by itself: the
  // customer is no longer told to rename it.
  QCOMPARE(lines[2],
           QStringLiteral("若有傳送失敗要重傳時, 再按開始上傳即可; 檔名已存在時程式會改用新檔名."));
  QCOMPARE(lines[3], QString());
  QCOMPARE(lines[10], QStringLiteral("    待傳區可看見要傳送的檔案"));
  QCOMPARE(lines[14], QStringLiteral("    狀態列會顯示百分比直到完成   "));
  QCOMPARE(lines[18], QStringLiteral(" 1.檔案傳送:採FTP方式傳送"));
  QCOMPARE(lines[25], QStringLiteral("4.鋁軸每組300元/250元/200元(120公分/90公分/60公分)"));
  QCOMPARE(lines[27], QStringLiteral("6.其他請來電洽詢"));
  QCOMPARE(lines[28], QStringLiteral(" "));
  QCOMPARE(lines[29], QStringLiteral(" "));
}

void WindowTest::heightRuleAndColumnWidths() {
  TForm1& w = fx->Window();
  QCOMPARE(w.frameGeometry().height(), 319 + 132 + 60);
  QCOMPARE(w.GridFontPointSize(), 10);
  const int tenPoint[] = {20, 300, 70, 70, 180, 50, 60, 60, 60, 200};
  QCOMPARE(w.StringGrid1->verticalHeader()->width(), tenPoint[0]);
  for (int col = 1; col < 10; ++col) QCOMPARE(w.StringGrid1->columnWidth(col - 1), tenPoint[col]);

  // 12 pixels at 96 dpi is a 9-point font.
  QFont font = w.StringGrid1->font();
  font.setPixelSize(12 * w.StringGrid1->logicalDpiY() / 96);
  w.StringGrid1->setFont(font);
  w.ApplyColumnWidths();
  QCOMPARE(w.GridFontPointSize(), 9);
  const int ninePoint[] = {18, 270, 63, 63, 162, 45, 54, 54, 54, 180};
  QCOMPARE(w.StringGrid1->verticalHeader()->width(), ninePoint[0]);
  for (int col = 1; col < 10; ++col) QCOMPARE(w.StringGrid1->columnWidth(col - 1), ninePoint[col]);
}

void WindowTest::addingOneFile() {
  TForm1& w = fx->Window();
  fx->AddFiles({"D:\\print\\poster.jpg"});
  QCOMPARE(w.ListBox1->count(), 1);
  QCOMPARE(w.ListBox1->item(0)->text(), QStringLiteral("D:\\print\\poster.jpg"));
  QCOMPARE(fx->Cell(1, 1), QStringLiteral("poster.jpg"));
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("poster.jpg"));
  QCOMPARE(fx->Edit("Edit7")->text(), QStringLiteral("相紙冷裱"));
  QCOMPARE(fx->Edit("Edit8")->text(), QStringLiteral("1"));
  QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("50"));
  // Row 1 already was current: no refresh ran, so no entry is selected.
  QVERIFY(w.ListBox1->selectedItems().isEmpty());
  // 套用全部 needs a selected entry: with none, no other line changes; with
  // line 1's entry selected, its width goes to line 2.
  fx->AddFiles({"D:\\print\\banner.jpg"});
  fx->SetSheetCell(2, 1, "60");
  w.ListBox1->clearSelection();
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  QCOMPARE(fx->Cell(2, 2), QString());
  fx->ClickEntry(0);
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  QCOMPARE(fx->Cell(2, 2), QStringLiteral("60"));
  QVERIFY(fx->errors.isEmpty());
}

void WindowTest::addingThreeFilesMakesTheLastCurrent() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
  QCOMPARE(w.ListBox1->count(), 3);
  for (int line = 1; line <= 3; ++line)
    QCOMPARE(fx->Cell(1, line), QString(QChar('a' + line - 1)) + QStringLiteral(".jpg"));
  QCOMPARE(w.Sheet().CurrentRow(), 3);
  QCOMPARE(w.StringGrid1->currentIndex().row(), 2);
  QCOMPARE(w.ListBox1->selectedItems().size(), 1);
  QCOMPARE(w.ListBox1->row(w.ListBox1->selectedItems().first()), 2);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("c.jpg"));
}

void WindowTest::addingManyFilesKeepsEveryLineAndTheWindowUsable() {
  TForm1& w = fx->Window();
  // A finishing text typed into a spare row is redrawn from the line's options
  // when a file takes the row, as the refresh of every new line does.
  fx->SetSheetCell(9, 2, QStringLiteral("typed"));
  QStringList files;
  for (int i = 1; i <= 3000; ++i) files << QStringLiteral("/scans/p%1.tif").arg(i);
  fx->AddFiles(files);
  QCOMPARE(w.ListBox1->count(), 3000);
  QCOMPARE(w.Sheet().RowCount(), 3003);
  QCOMPARE(fx->Cell(1, 1), QStringLiteral("p1.tif"));
  QCOMPARE(fx->Cell(1, 3000), QStringLiteral("p3000.tif"));
  QCOMPARE(fx->Cell(4, 1234), QStringLiteral("相紙冷裱"));
  QCOMPARE(fx->Cell(9, 2), QString());
  QCOMPARE(w.Sheet().CurrentRow(), 3000);
  QCOMPARE(w.StringGrid1->currentIndex().row(), 2999);
  QCOMPARE(w.ListBox1->row(w.ListBox1->selectedItems().first()), 2999);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("p3000.tif"));
  // Picking a line far up shows it.
  w.ListBox1->scrollToItem(w.ListBox1->item(1499));
  fx->ClickEntry(1499);
  QCOMPARE(w.Sheet().CurrentRow(), 1500);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("p1500.tif"));
  fx->ClickCell(2, 10);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("p10.tif"));
}

void WindowTest::cancelledDialogChangesNothing() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg"});
  fx->AddFiles({});
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(w.Sheet().CurrentRow(), 2);
  QCOMPARE(fx->Cell(1, 3), QString());
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("b.jpg"));
  QCOMPARE(w.ListBox1->row(w.ListBox1->selectedItems().first()), 1);
}

void WindowTest::fileNameOutsideCodePageIsRefused() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg", "/img/smile\xF0\x9F\x98\x80.jpg", "/img/許可證.jpg"});
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(fx->Cell(1, 2), QStringLiteral("許可證.jpg"));
  QCOMPARE(fx->errors.size(), 1);
  QVERIFY(fx->errors.first().contains(QString::fromUtf8("smile\xF0\x9F\x98\x80.jpg")));
}

void WindowTest::modelsKeepTheirContract() {
  TForm1& w = fx->Window();
  // Every change of the grid's sheet model and the waiting list's model is
  // checked as it happens (a broken signal order fails the test there).
  using Mode = QAbstractItemModelTester::FailureReportingMode;
  QAbstractItemModelTester sheet(w.StringGrid1->model(), Mode::QtTest);
  QAbstractItemModelTester list(w.ListBox1->model(), Mode::QtTest);
  fx->AddFiles({"/img/1.jpg", "/img/2.jpg", "/img/3.jpg"});
  fx->ClickEntry(1);
  WindowFixture::Type(fx->Edit("Edit5"), QStringLiteral("60"));
  QTest::mouseClick(w.CheckBoxes[8], Qt::LeftButton);
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  fx->AddFiles({"/img/4.jpg"});
  fx->ClickCell(1, 1);
  w.ListBox1->clearSelection();
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(fx->Cell(1, 1), QStringLiteral("3.jpg"));
}

void WindowTest::cancelFileWithAndWithoutSelection() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/1.jpg", "/img/2.jpg", "/img/3.jpg", "/img/4.jpg"});
  // Give lines 3 and 4 their own options.
  fx->ClickEntry(2);
  QTest::mouseClick(w.CheckBoxes[8], Qt::LeftButton);  // 打洞
  fx->ClickEntry(3);
  QTest::mouseClick(w.CheckBoxes[0], Qt::LeftButton);  // 霧面
  fx->ClickEntry(1);
  QCOMPARE(w.Sheet().CurrentRow(), 2);
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 3);
  QCOMPARE(fx->Cell(1, 2), QStringLiteral("3.jpg"));
  QCOMPARE(fx->Cell(9, 2), QStringLiteral("打洞 "));
  QCOMPARE(fx->Cell(1, 3), QStringLiteral("4.jpg"));
  QCOMPARE(fx->Cell(9, 3), QStringLiteral("霧面 "));
  QCOMPARE(fx->Cell(1, 4), QString());
  QCOMPARE(w.Sheet().CurrentRow(), 2);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("3.jpg"));
  QVERIFY(w.CheckBoxes[8]->isChecked());
  QVERIFY(!w.CheckBoxes[0]->isChecked());

  // Without a selection the current line goes; on a spare row nothing happens.
  fx->ClickCell(1, 5);
  QCOMPARE(w.Sheet().CurrentRow(), 5);
  QVERIFY(w.ListBox1->selectedItems().isEmpty());
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 3);
  fx->ClickCell(1, 1);
  w.ListBox1->clearSelection();
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(fx->Cell(1, 1), QStringLiteral("3.jpg"));
  QVERIFY(fx->errors.isEmpty());
}

void WindowTest::typingSizesIntoTheDetailFields() {
  fx->AddFiles({"/img/a.jpg"});
  QLineEdit* width = fx->Edit("Edit5");
  QTest::keyClicks(width, "60");
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("60"));
  QCOMPARE(fx->Edit("Edit9")->text(), QString());  // no height yet: nothing computed
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QCOMPARE(fx->Cell(3, 1), QStringLiteral("90"));
  QCOMPARE(fx->Edit("Edit9")->text(), QStringLiteral("6"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("300"));
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("6"));
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("300"));
  // Copies: three of 60 x 91 are 19 才, not three times 6.
  fx->Edit("Edit6")->clear();
  QTest::keyClicks(fx->Edit("Edit6"), "91");
  QLineEdit* copies = fx->Edit("Edit8");
  copies->selectAll();
  QTest::keyClicks(copies, "3");
  QCOMPARE(fx->Edit("Edit9")->text(), QStringLiteral("19"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("950"));
  // A hand-typed material changes only column 4.
  QLineEdit* material = fx->Edit("Edit7");
  material->clear();
  WindowFixture::Type(material, QStringLiteral("珍珠畫布"));
  QCOMPARE(fx->Cell(4, 1), QStringLiteral("珍珠畫布"));
  QCOMPARE(fx->Cell(7, 1), QStringLiteral("50"));
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("950"));
  QVERIFY(fx->errors.isEmpty());
}

void WindowTest::conversionErrorAtEveryKeyRelease() {
  fx->AddFiles({"/img/a.jpg"});
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QTest::keyClicks(fx->Edit("Edit5"), "6x");
  QCOMPARE(fx->errors.size(), 1);
  QCOMPARE(fx->errors.last(), QStringLiteral("'6x' is not a valid floating point value"));
  QTest::keyClick(fx->Edit("Edit5"), Qt::Key_End);  // a navigation key releases too
  QCOMPARE(fx->errors.size(), 2);
  // The typed text is in its column; the area and total of "6" do not stay
  // beside it: the line has no price until its width is a number again.
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("6x"));
  QCOMPARE(fx->Cell(6, 1), QString());
  QCOMPARE(fx->Cell(8, 1), QString());
  QCOMPARE(fx->Edit("Edit9")->text(), QString());
  QCOMPARE(fx->Edit("Edit11")->text(), QString());
  fx->errors.clear();
  QTest::keyClick(fx->Edit("Edit5"), Qt::Key_Backspace);
  QTest::keyClicks(fx->Edit("Edit5"), "0");
  QVERIFY(fx->errors.isEmpty());
  QCOMPARE(fx->Edit("Edit9")->text(), QStringLiteral("6"));
  // A unit price typed into the grid that is not a number.
  fx->SetSheetCell(7, 1, "5O");
  QTest::keyClick(fx->Edit("Edit5"), Qt::Key_Shift);
  QCOMPARE(fx->errors.size(), 1);
  QCOMPARE(fx->errors.last(), QStringLiteral("'5O' is not a valid integer value"));
  // The area follows the numbers shown; no total without a unit price.
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("6"));
  QCOMPARE(fx->Cell(8, 1), QString());
}

void WindowTest::typingIntoTheGridCell() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg"});
  fx->ClickCell(2, 1);
  QTest::keyClicks(w.StringGrid1, "6");
  QWidget* editor = QApplication::focusWidget();
  QVERIFY(editor != nullptr && editor != w.StringGrid1);
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("6"));  // the cell follows every keystroke
  QTest::keyClicks(editor, "0");
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("60"));
  QCOMPARE(fx->Edit("Edit5")->text(), QStringLiteral("60"));
  QTest::keyClick(editor, Qt::Key_Return);
  fx->ClickCell(3, 1);
  QTest::keyClicks(w.StringGrid1, "9");
  QTest::keyClicks(QApplication::focusWidget(), "0");
  QCOMPARE(fx->Edit("Edit6")->text(), QStringLiteral("90"));
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("6"));
  QCOMPARE(fx->Edit("Edit9")->text(), QStringLiteral("6"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("300"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // A unit price typed into column 7 shows in its field only at the next refresh.
  fx->ClickCell(7, 1);
  QTest::keyClicks(w.StringGrid1, "8");
  QTest::keyClicks(QApplication::focusWidget(), "0");
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("480"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("480"));
  QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("50"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  fx->ClickCell(7, 1);
  QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("80"));
  // Copies pasted through the editor's menu count as typed: 12 才 at 80.
  fx->ClickCell(5, 1);
  QTest::keyClick(w.StringGrid1, Qt::Key_F2);
  auto* cellEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  QVERIFY(cellEditor != nullptr);
  cellEditor->selectAll();
  QApplication::clipboard()->setText(QStringLiteral("2"));
  std::unique_ptr<QMenu> menu(cellEditor->createStandardContextMenu());
  // Qt's text, in Chinese where Qt's translation is loaded.
  const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
  for (QAction* action : menu->actions()) {
    if (action->text().startsWith(paste)) action->trigger();
  }
  QCOMPARE(fx->Cell(5, 1), QStringLiteral("2"));
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("12"));
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("960"));
  QCOMPARE(fx->Edit("Edit8")->text(), QStringLiteral("2"));
  QVERIFY(fx->errors.isEmpty());
}

void WindowTest::materialChooser() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg"});
  QListWidget* chooser = fx->Find<QListWidget>("ListBox2");
  QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
  QVERIFY(chooser->isVisible());
  // A new line without area: name and price, total untouched.
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(chooser->item(0)).center());
  QVERIFY(!chooser->isVisible());
  QCOMPARE(fx->Cell(4, 1), QStringLiteral("噴墨紙"));
  QCOMPARE(fx->Cell(7, 1), QStringLiteral("30"));
  QCOMPARE(fx->Edit("Edit7")->text(), QStringLiteral("噴墨紙"));
  QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("30"));
  QCOMPARE(fx->Cell(8, 1), QString());

  fx->SetSheetCell(6, 1, "6");
  QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
  chooser->scrollToItem(chooser->item(15));
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(chooser->item(15)).center());
  QCOMPARE(fx->Cell(4, 1), QStringLiteral("戶外帆布"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("108"));

  // A failing area keeps the new name and price and leaves the chooser open.
  fx->SetSheetCell(6, 1, "abc");
  QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
  chooser->scrollToItem(chooser->item(1));
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(chooser->item(1)).center());
  QCOMPARE(fx->errors.size(), 1);
  QCOMPARE(fx->errors.last(), QStringLiteral("'abc' is not a valid integer value"));
  QCOMPARE(fx->Edit("Edit7")->text(), QStringLiteral("相紙"));
  QCOMPARE(fx->Edit("Edit10")->text(), QStringLiteral("40"));
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("108"));
  QVERIFY(chooser->isVisible());
  QCOMPARE(w.Sheet().CurrentRow(), 1);
}

namespace {

// A style that activates list items on a single click, as some desktops do.
class SingleClickStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ItemView_ActivateItemOnSingleClick) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

void WindowTest::materialChooserRunsOncePerChoice() {
  fx->AddFiles({"/img/a.jpg"});
  QListWidget* chooser = fx->Find<QListWidget>("ListBox2");
  SingleClickStyle style;
  chooser->setStyle(&style);
  // A failing area shows one error box per run of the choice.
  fx->SetSheetCell(6, 1, "abc");
  QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(chooser->item(2)).center());
  QCOMPARE(fx->errors.size(), 1);
  QCOMPARE(fx->Cell(4, 1), chooser->item(2)->text());
  // Enter on an item chooses it, once.
  chooser->setCurrentRow(3);
  QTest::keyClick(chooser, Qt::Key_Return);
  QCOMPARE(fx->errors.size(), 2);
  QCOMPARE(fx->Cell(4, 1), chooser->item(3)->text());
  chooser->setStyle(nullptr);
}

void WindowTest::everyPointerMoveOfTheCurrentRowRefreshesTheFields_data() {
  QTest::addColumn<QString>("action");
  QTest::newRow("right click") << QStringLiteral("right");
  QTest::newRow("middle click") << QStringLiteral("middle");
  QTest::newRow("left press dragged to another row") << QStringLiteral("drag");
}

void WindowTest::everyPointerMoveOfTheCurrentRowRefreshesTheFields() {
  QFETCH(QString, action);
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
  QTest::mouseClick(w.CheckBoxes[2], Qt::LeftButton);  // line 3's option
  fx->ClickEntry(0);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("a.jpg"));
  TStringGrid* grid = w.StringGrid1;
  QWidget* viewport = grid->viewport();
  const QPoint line1 = grid->visualRect(grid->model()->index(0, 1)).center();
  const QPoint line3 = grid->visualRect(grid->model()->index(2, 1)).center();
  if (action == QStringLiteral("right")) {
    QTest::mouseClick(viewport, Qt::RightButton, {}, line3);
  } else if (action == QStringLiteral("middle")) {
    QTest::mouseClick(viewport, Qt::MiddleButton, {}, line3);
  } else {
    QTest::mousePress(viewport, Qt::LeftButton, {}, line1);
    QMouseEvent move(QEvent::MouseMove, line3, viewport->mapToGlobal(line3), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, line3);
  }
  QCOMPARE(w.Sheet().CurrentRow(), 3);
  // The fields show line 3, and what is typed goes into line 3.
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("c.jpg"));
  QVERIFY(w.CheckBoxes[2]->isChecked());
  QCOMPARE(w.ListBox1->row(w.ListBox1->selectedItems().first()), 2);
  QTest::keyClicks(fx->Edit("Edit5"), "45");
  QCOMPARE(fx->Cell(2, 3), QStringLiteral("45"));
  QCOMPARE(fx->Cell(2, 1), QString());
}

void WindowTest::finishingBoxesFollowTheCurrentLine() {
  TForm1& w = fx->Window();
  // With no file yet a tick sets row 1's option, and the first file keeps it.
  QVERIFY(w.CheckBoxes[0]->isEnabled());
  QTest::mouseClick(w.CheckBoxes[0], Qt::LeftButton);
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg"});
  QCOMPARE(fx->Cell(9, 1), QStringLiteral("霧面 "));
  QCOMPARE(fx->Cell(9, 2), QString());
  fx->ClickCell(1, 1);
  QVERIFY(w.CheckBoxes[0]->isChecked());
  fx->ClickCell(1, 2);
  QCOMPARE(w.Sheet().CurrentRow(), 2);
  QVERIFY(!w.CheckBoxes[0]->isChecked());
  // Click order does not matter: the text follows option order.
  QTest::mouseClick(w.CheckBoxes[8], Qt::LeftButton);
  QTest::mouseClick(w.CheckBoxes[0], Qt::LeftButton);
  QCOMPARE(fx->Cell(9, 2), QStringLiteral("霧面 打洞 "));
  QCOMPARE(fx->Edit("Edit14")->text(), QStringLiteral("霧面 打洞 "));
  QCOMPARE(fx->Cell(6, 2), QString());
  fx->ClickCell(1, 1);
  QVERIFY(w.CheckBoxes[0]->isChecked());
  QVERIFY(!w.CheckBoxes[8]->isChecked());
  QCOMPARE(fx->Edit("Edit14")->text(), QStringLiteral("霧面 "));
  // Hand-typed finishing text lasts only until the line is clicked again.
  fx->SetSheetCell(9, 2, "xyz");
  fx->ClickCell(4, 2);
  QVERIFY(w.CheckBoxes[0]->isChecked());
  QVERIFY(w.CheckBoxes[8]->isChecked());
  QCOMPARE(fx->Cell(9, 2), QStringLiteral("霧面 打洞 "));
  // A press on the row that already is current refreshes it all the same.
  fx->SetSheetCell(9, 2, "xyz");
  fx->ClickCell(5, 2);
  QCOMPARE(fx->Cell(9, 2), QStringLiteral("霧面 打洞 "));
  // So does a click on the waiting-list entry that already is selected.
  QCOMPARE(w.ListBox1->row(w.ListBox1->selectedItems().first()), 1);
  fx->SetSheetCell(9, 2, "xyz");
  fx->ClickEntry(1);
  QCOMPARE(fx->Cell(9, 2), QStringLiteral("霧面 打洞 "));
  QTest::mouseClick(w.CheckBoxes[8], Qt::LeftButton);
  QTest::mouseClick(w.CheckBoxes[0], Qt::LeftButton);
  QCOMPARE(fx->Cell(9, 2), QString());
}

void WindowTest::applyToAllUsesTheSelectedEntry() {
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
  fx->ClickEntry(1);
  QTest::keyClicks(fx->Edit("Edit5"), "60");
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QTest::mouseClick(w.CheckBoxes[1], Qt::LeftButton);
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  for (int line : {1, 3}) {
    for (int col = 2; col <= 9; ++col) QCOMPARE(fx->Cell(col, line), fx->Cell(col, 2));
  }
  QCOMPARE(fx->Cell(1, 1), QStringLiteral("a.jpg"));
  QCOMPARE(fx->Cell(1, 3), QStringLiteral("c.jpg"));
  fx->ClickEntry(2);
  QVERIFY(w.CheckBoxes[1]->isChecked());
  QCOMPARE(fx->Edit("Edit9")->text(), QStringLiteral("6"));
}

void WindowTest::customerDetailsSavedOnlyThroughExit() {
  // "離開" saves; every field comes back whole, however long.
  QLineEdit* name = fx->Edit("Edit1");
  name->clear();
  QTest::keyClicks(name, "ABCDEFGHIJKLMN");
  fx->Edit("Edit4")->setText(QStringLiteral("台北市中正區"));
  QTest::mouseClick(fx->Find<QPushButton>("ExitButton"), Qt::LeftButton);
  QVERIFY(!fx->Window().isVisible());
  {
#ifdef _WIN32
    char stored[64] = {};
    GetProfileStringA("Lumaro", "CustName", "", stored, sizeof stored);
    QCOMPARE(QString::fromLatin1(stored), QStringLiteral("ABCDEFGHIJKLMN"));
#else
    QSettings stored(QString::fromStdString(CustomerDetailsFile()), QSettings::IniFormat);
    QCOMPARE(stored.value("Lumaro/CustName").toString(), QStringLiteral("ABCDEFGHIJKLMN"));
#endif
  }
  fx->Restart();
  QCOMPARE(fx->Edit("Edit1")->text(), QStringLiteral("ABCDEFGHIJKLMN"));
  QCOMPARE(fx->Edit("Edit3")->text(), QStringLiteral("請務必填寫"));
  QCOMPARE(fx->Edit("Edit4")->text(), QStringLiteral("台北市中正區"));

  // Closing any other way saves nothing.
  fx->Edit("Edit4")->setText(QStringLiteral("高雄市"));
  fx->Window().close();
  fx->Restart();
  QCOMPARE(fx->Edit("Edit4")->text(), QStringLiteral("台北市中正區"));

  // An empty name is kept as empty, not the default; long Chinese texts (a
  // 60-byte address, a name of eight characters) come back whole.
  const QString address = QStringLiteral("臺北市中正區重慶南路一段一二二號之三十五樓之一室甲乙丙");
  QCOMPARE(order::Utf8ToCp950(address.toStdString()).size(), 54u);  // 60 with "(後棟)"
  fx->Edit("Edit1")->clear();
  fx->Edit("Edit3")->setText(QStringLiteral("電話電話電話電話電話電話電話電話") +
                             QStringLiteral("電話電話電話"));
  fx->Edit("Edit4")->setText(address + QStringLiteral("(後棟)"));
  QTest::mouseClick(fx->Find<QPushButton>("ExitButton"), Qt::LeftButton);
  fx->Restart();
  QCOMPARE(fx->Edit("Edit1")->text(), QString());
  QCOMPARE(fx->Edit("Edit3")->text(),
           QStringLiteral("電話電話電話電話電話電話電話電話電話電話電話"));
  QCOMPARE(fx->Edit("Edit4")->text(), address + QStringLiteral("(後棟)"));
  fx->Edit("Edit1")->setText(QStringLiteral("歐陽大大小小姐姐"));
  QTest::mouseClick(fx->Find<QPushButton>("ExitButton"), Qt::LeftButton);
  fx->Restart();
  QCOMPARE(fx->Edit("Edit1")->text(), QStringLiteral("歐陽大大小小姐姐"));
}

void WindowTest::customerDetailsThatCannotBeSavedAreReported_data() {
  QTest::addColumn<bool>("folderIsAFile");
  QTest::newRow("a file stands where the folder belongs") << true;
  QTest::newRow("a folder stands where the file belongs") << false;
}

void WindowTest::customerDetailsThatCannotBeSavedAreReported() {
  QFETCH(bool, folderIsAFile);
#ifdef _WIN32
  QSKIP("On Windows the customer details are in WIN.INI, Windows' own file");
#endif
  const QString file = QString::fromStdString(CustomerDetailsFile());
  const QString folder = QFileInfo(file).path();
  QDir(folder).removeRecursively();
  if (folderIsAFile) {
    QDir().mkpath(QFileInfo(folder).path());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
  } else {
    QVERIFY(QDir().mkpath(file));
  }
  fx->Edit("Edit1")->setText(QStringLiteral("王小明"));
  QTest::mouseClick(fx->Find<QPushButton>("ExitButton"), Qt::LeftButton);
  // The window closes all the same, after a box that names the file.
  QVERIFY(!fx->Window().isVisible());
  QCOMPARE(fx->errors.size(), 1);
  QVERIFY2(fx->errors.first().contains(QDir::toNativeSeparators(file)),
           qPrintable(fx->errors.first()));
  QVERIFY2(fx->errors.first().startsWith(QStringLiteral("無法儲存客戶資料")),
           qPrintable(fx->errors.first()));
  if (folderIsAFile)
    QFile::remove(folder);
  else
    QDir(file).removeRecursively();
}

// A customer without a mouse: Tab through the window in its order, and every
// action done by keys alone (the waiting list with the arrows, the grid's
// cells, Space on a check box and a button, Enter in the material chooser).
void WindowTest::keyboardAloneReachesEveryAction() {
  TForm1& w = fx->Window();
  fx->AddFiles(
      {QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg"), QStringLiteral("/tmp/c.jpg")});
  w.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w));
  // Tab from wherever the keyboard is to the named control; bounded.
  const auto tabTo = [&](const char* name) {
    for (int steps = 0; steps < 80; ++steps) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && focus->objectName() == QLatin1String(name)) return true;
      QTest::keyClick(focus ? focus : &w, Qt::Key_Tab);
    }
    return false;
  };
  const auto press = [](int key) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); };

  // The waiting list: the arrows pick an entry; the fields show its line.
  QVERIFY(tabTo("ListBox1"));
  press(Qt::Key_Home);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("a.jpg"));
  press(Qt::Key_Down);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("b.jpg"));
  QCOMPARE(w.Sheet().CurrentRow(), 2);

  // The width field, typed into: line 2 gets it.
  QVERIFY(tabTo("Edit5"));
  QTest::keyClicks(QApplication::focusWidget(), "60");
  QCOMPARE(fx->Cell(order::kColWidth, 2), QStringLiteral("60"));

  // A finishing box with Space: line 2 gets the option.
  QVERIFY(tabTo("CheckBox22"));
  press(Qt::Key_Space);
  QVERIFY(w.Sheet().LoadFinishing(2)[2]);

  // "更換輸出材質" with Space opens the chooser; Tab reaches it, Enter chooses.
  QVERIFY(tabTo("Button2"));
  press(Qt::Key_Space);
  QVERIFY(w.ListBox2->isVisible());
  QVERIFY(tabTo("ListBox2"));
  press(Qt::Key_Home);
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  QVERIFY(!w.ListBox2->isVisible());
  QCOMPARE(fx->Cell(order::kColMaterial, 2), w.ListBox2->item(1)->text());

  // The grid: the arrows move the current cell, the fields follow, and typing
  // edits the cell.
  QVERIFY(tabTo("StringGrid1"));
  press(Qt::Key_Down);
  QCOMPARE(w.Sheet().CurrentRow(), 3);
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("c.jpg"));
  QCOMPARE(w.ListBox1->currentRow(), 2);

  // "取消檔案" with Space removes the current line's file.
  QVERIFY(tabTo("FilesCancel"));
  press(Qt::Key_Space);
  QCOMPARE(w.ListBox1->count(), 2);
  QVERIFY(fx->errors.isEmpty());
}

// --- the whole order, a window that grows, files dropped, sizes from images --

namespace {

// The order's total as the window shows it, once the change has been summed.
QString ShownTotal(TForm1& w) {
  QLabel* total = w.LbOrderTotal;
  QCoreApplication::processEvents();
  return total->text();
}

// An image file written by Qt's own writer, with its resolution in dpi.
QString WriteImage(const QString& path, int width, int height, int dpi, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const int perMetre = qRound(dpi / 0.0254);
  image.setDotsPerMeterX(perMetre);
  image.setDotsPerMeterY(perMetre);
  if (!image.save(path, format)) qFatal("cannot write %s", qPrintable(path));
  return path;
}

// A drag of `paths` (files or folders) onto `target`, then its drop; true
// when the drag was accepted.
bool DropOnto(QWidget* target, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

void WindowTest::orderTotalFollowsEveryChange() {
  TForm1& w = fx->Window();
  QCOMPARE(w.LbOrderTotal->accessibleName(), QStringLiteral("訂單總價"));
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 0 才, 0 元"));
  fx->AddFiles({"/img/a.jpg", "/img/b.jpg"});
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 0 才, 0 元; 2 個檔案尚未計價"));
  // Line 1: 60 x 90 at 50 is 6 才, 300; line 2: three of 60 x 91 are 19 才, 950.
  fx->ClickEntry(0);
  QTest::keyClicks(fx->Edit("Edit5"), "60");
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 6 才, 300 元; 1 個檔案尚未計價"));
  fx->ClickEntry(1);
  QTest::keyClicks(fx->Edit("Edit5"), "60");
  QTest::keyClicks(fx->Edit("Edit6"), "91");
  fx->Edit("Edit8")->selectAll();
  QTest::keyClicks(fx->Edit("Edit8"), "3");
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 25 才, 1,250 元"));
  // Another material on line 2: 19 才 at 80.
  QTest::mouseClick(fx->Find<QPushButton>("Button2"), Qt::LeftButton);
  QListWidget* chooser = fx->Find<QListWidget>("ListBox2");
  const QListWidgetItem* canvas =
      chooser->findItems(QStringLiteral("防水油畫布"), Qt::MatchExactly).first();
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(canvas).center());
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 25 才, 1,820 元"));
  // A cancelled file leaves the total.
  fx->ClickEntry(0);
  QTest::mouseClick(fx->Find<QPushButton>("FilesCancel"), Qt::LeftButton);
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 19 才, 1,520 元"));
  QVERIFY(fx->errors.isEmpty());
}

void WindowTest::typedNumbersLeaveNoStalePrice_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QString>("error");  // the error box of the last key, "" for none
  // 60 x 90 at 50 is priced 6 才, 300 before; what the line shows after.
  QTest::addColumn<QString>("area");
  QTest::addColumn<QString>("total");
  QTest::newRow("60cm into the width") << "Edit5"
                                       << "cm"
                                       << "'60cm' is not a valid floating point value"
                                       << ""
                                       << "";
  QTest::newRow("width cleared") << "Edit5"
                                 << "\b\b"
                                 << ""
                                 << ""
                                 << "";
  QTest::newRow("height cleared") << "Edit6"
                                  << "\b\b"
                                  << ""
                                  << ""
                                  << "";
  QTest::newRow("copies cleared") << "Edit8"
                                  << "\b"
                                  << ""
                                  << ""
                                  << "";
  QTest::newRow("copies 2x") << "Edit8"
                             << "x"
                             << "'1x' is not a valid integer value"
                             << ""
                             << "";
  QTest::newRow("a width typed on") << "Edit5"
                                    << "0"
                                    << ""
                                    << "60"
                                    << "3000";
  QTest::newRow("grid: height cleared") << "grid3"
                                        << "\b\b"
                                        << ""
                                        << ""
                                        << "";
  QTest::newRow("grid: height 90cm") << "grid3"
                                     << "cm"
                                     << "'90cm' is not a valid floating point value"
                                     << ""
                                     << "";
  QTest::newRow("grid: unit price cleared") << "grid7"
                                            << "\b\b"
                                            << ""
                                            << "6"
                                            << "";
}

void WindowTest::typedNumbersLeaveNoStalePrice() {
  QFETCH(QString, field);
  QFETCH(QString, keys);
  QFETCH(QString, error);
  QFETCH(QString, area);
  QFETCH(QString, total);
  TForm1& w = fx->Window();
  fx->AddFiles({"/img/a.jpg"});
  QTest::keyClicks(fx->Edit("Edit5"), "60");
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("300"));
  QWidget* target = nullptr;
  if (field.startsWith(QLatin1String("grid"))) {
    fx->ClickCell(field.mid(4).toInt(), 1);
    QTest::keyClick(w.StringGrid1, Qt::Key_F2);
    target = QApplication::focusWidget();
    qobject_cast<QLineEdit*>(target)->end(false);
  } else {
    target = fx->Edit(field.toLatin1().constData());
    target->setFocus();
    qobject_cast<QLineEdit*>(target)->end(false);
  }
  for (const QChar key : keys) {
    if (key == QLatin1Char('\b'))
      QTest::keyClick(target, Qt::Key_Backspace);
    else
      QTest::keyClicks(target, QString(key));
  }
  QCOMPARE(fx->errors.isEmpty() ? QString() : fx->errors.last(), error);
  // The line and its fields never show a price worked out from a number
  // that no longer stands in the line.
  QCOMPARE(fx->Cell(6, 1), area);
  QCOMPARE(fx->Cell(8, 1), total);
  // Shown with a comma between each three digits; the line keeps plain digits.
  const QString shownArea = area.isEmpty() ? area : session::Grouped(area.toLongLong());
  const QString shownTotal = total.isEmpty() ? total : session::Grouped(total.toLongLong());
  QCOMPARE(fx->Edit("Edit9")->text(), shownArea);
  QCOMPARE(fx->Edit("Edit11")->text(), shownTotal);
  QCOMPARE(w.StringGrid1->model()->index(0, 7).data().toString(), shownTotal);
  QCOMPARE(w.StringGrid1->model()->index(0, 7).data(Qt::EditRole).toString(), total);
  QCOMPARE(ShownTotal(w), total.isEmpty()
                              ? QStringLiteral("合計: 0 才, 0 元; 1 個檔案尚未計價")
                              : QStringLiteral("合計: %1 才, %2 元").arg(shownArea, shownTotal));
}

void WindowTest::sizeProposedFromTheImage() {
  // The images are written by Qt's own writers; the Windows build's Qt has
  // no JPEG or TIFF writer (the header reader's own tests run there).
  const QList<QByteArray> writers = QImageWriter::supportedImageFormats();
  if (!writers.contains("jpg") || !writers.contains("tiff"))
    QSKIP("this Qt has no JPEG or TIFF writer to make the test's images");
  TForm1& w = fx->Window();
  QTemporaryDir dir;
  // 30 x 20 cm at 300 dpi (JPEG), 10.2 x 5.1 cm at 150 dpi (PNG), 20 x 10 cm
  // at 200 dpi (TIFF, through Qt's image format plugins), and a PDF, whose
  // size the program does not read.
  const QString jpeg = WriteImage(dir.filePath("poster.jpg"), 3543, 2362, 300, "JPG");
  const QString png = WriteImage(dir.filePath("logo.png"), 600, 300, 150, "PNG");
  const QString tiff = WriteImage(dir.filePath("banner.tif"), 1575, 787, 200, "TIFF");
  QFile pdf(dir.filePath("menu.pdf"));
  QVERIFY(pdf.open(QIODevice::WriteOnly) && pdf.write("%PDF-1.7\n") > 0);
  pdf.close();
  fx->AddFiles({jpeg, png, tiff, pdf.fileName()});
  // The grid shows each line's proposal as it draws it, the current line or not.
  QCOMPARE(w.StringGrid1->model()->index(1, 1).data(Qt::DisplayRole).toString(),
           QStringLiteral("10.2"));

  struct Proposal {
    int entry;
    QString width, height, dpi;
  };
  const Proposal proposals[] = {
      {0, "30", "20", "300"}, {1, "10.2", "5.1", "150"}, {2, "20", "10", "200"}, {3, "", "", ""}};
  for (const Proposal& p : proposals) {
    fx->ClickEntry(p.entry);
    const int row = p.entry + 1;
    // Proposed, not in the line: greyed in the empty fields and cells, not priced.
    QCOMPARE(fx->Cell(2, row), QString());
    QCOMPARE(fx->Cell(3, row), QString());
    QCOMPARE(fx->Edit("Edit5")->placeholderText(), p.width);
    QCOMPARE(fx->Edit("Edit6")->placeholderText(), p.height);
    const QAbstractItemModel* grid = w.StringGrid1->model();
    QCOMPARE(grid->index(row - 1, 1).data(Qt::DisplayRole).toString(), p.width);
    QCOMPARE(grid->index(row - 1, 2).data(Qt::DisplayRole).toString(), p.height);
    QCOMPARE(grid->index(row - 1, 1).data(Qt::EditRole).toString(), QString());
    QCOMPARE(w.AcceptSize->isVisible(), !p.width.isEmpty());
    if (!p.width.isEmpty()) {
      QVERIFY(grid->index(row - 1, 1).data(Qt::FontRole).value<QFont>().italic());
      QVERIFY2(w.AcceptSize->accessibleDescription().contains(p.dpi + QStringLiteral(" dpi")),
               qPrintable(w.AcceptSize->accessibleDescription()));
    }
  }
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 0 才, 0 元; 4 個檔案尚未計價"));

  // Accepted: the poster's line is 30 x 20 cm, 1 才, 50.
  fx->ClickEntry(0);
  QTest::mouseClick(w.AcceptSize, Qt::LeftButton);
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("30"));
  QCOMPARE(fx->Cell(3, 1), QStringLiteral("20"));
  QCOMPARE(fx->Edit("Edit5")->text(), QStringLiteral("30"));
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("1"));
  QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("50"));
  QVERIFY(!w.AcceptSize->isVisible());
  QCOMPARE(fx->Edit("Edit5")->placeholderText(), QString());
  // Typed over: the banner's width is the customer's, its proposal is gone
  // (also the height's) and nothing is priced without a height.
  fx->ClickEntry(2);
  QTest::keyClicks(fx->Edit("Edit5"), "25");
  QCOMPARE(fx->Cell(2, 3), QStringLiteral("25"));
  QCOMPARE(fx->Cell(3, 3), QString());
  QCOMPARE(fx->Edit("Edit6")->placeholderText(), QString());
  QCOMPARE(w.StringGrid1->model()->index(2, 2).data(Qt::DisplayRole).toString(), QString());
  QVERIFY(!w.AcceptSize->isVisible());
  QCOMPARE(ShownTotal(w), QStringLiteral("合計: 1 才, 50 元; 3 個檔案尚未計價"));
  QVERIFY2(fx->errors.isEmpty(), qPrintable(fx->errors.join('\n')));
}

void WindowTest::aRemarkPastedPastItsLimitIsSaidWhereItIsTyped() {
  // 40,000 characters pasted into 備註 (Ctrl+V): the field keeps what it
  // holds, and says its limit at the field instead of cutting in silence.
  QLineEdit* remark = fx->Edit("Edit12");
  remark->setFocus();
  QApplication::clipboard()->setText(QString(40000, QChar(u'急')));
  QTest::keyClick(remark, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(remark->text().size(), remark->maxLength());
  QTRY_VERIFY(QToolTip::isVisible());
  QVERIFY2(QToolTip::text().contains(QStringLiteral("超過的部分沒有加入")),
           qPrintable(QToolTip::text()));
  QVERIFY(remark->accessibleDescription().contains(QString::number(remark->maxLength())));
}

void WindowTest::droppedFilesAreAddedAsByTheButton() {
  TForm1& w = fx->Window();
  QTemporaryDir dir;
  const auto touch = [&](const QString& name) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
      qFatal("cannot write %s", qPrintable(path));
    return path;
  };
  const QString single = touch(QStringLiteral("single.jpg"));
  touch(QStringLiteral("folder/b.jpg"));
  touch(QStringLiteral("folder/a.tif"));
  touch(QStringLiteral("folder/inner/c.png"));
  touch(QStringLiteral("folder/한글.jpg"));  // a name Big5 cannot hold: refused as by the button
  const QString sized = WriteImage(dir.filePath("photo.png"), 1181, 591, 300, "PNG");
#ifndef _WIN32
  // A pipe is no file to send: named, not dropped in silence.
  const QString pipe = dir.filePath(QStringLiteral("pipe"));
  QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
  const QStringList dropped{single, dir.filePath("folder"), pipe};
#else
  const QStringList dropped{single, dir.filePath("folder")};
#endif

  // Onto the window: a file and a folder, the folder's files by name, its subfolder's too.
  QVERIFY(DropOnto(&w, dropped));
  QTRY_COMPARE(w.ListBox1->count(), 4);
  QCOMPARE(w.ListBox1->item(0)->text(), QDir::toNativeSeparators(single));
  QCOMPARE(fx->Cell(1, 2), QStringLiteral("a.tif"));
  QCOMPARE(fx->Cell(1, 3), QStringLiteral("b.jpg"));
  QCOMPARE(fx->Cell(1, 4), QStringLiteral("c.png"));
  for (int row = 1; row <= 4; ++row) QCOMPARE(fx->Cell(4, row), QStringLiteral("相紙冷裱"));
  QCOMPARE(fx->Edit("Edit13")->text(), QStringLiteral("c.png"));
  QVERIFY2(fx->errors.first().contains(QStringLiteral("한글.jpg")), qPrintable(fx->errors.first()));
#ifndef _WIN32
  QTRY_COMPARE(fx->errors.size(), 2);
  QVERIFY2(fx->errors.last().contains(QDir::toNativeSeparators(pipe)),
           qPrintable(fx->errors.last()));
#else
  QCOMPARE(fx->errors.size(), 1);
#endif

  // Onto a field, which takes dropped text itself: the file is added, the
  // field keeps its text; the image proposes its size as when added by the button.
  QLineEdit* name = fx->Edit("Edit1");
  const QString before = name->text();
  QVERIFY(DropOnto(name, {sized}));
  QTRY_COMPARE(w.ListBox1->count(), 5);
  QCOMPARE(name->text(), before);
  QCOMPARE(fx->Edit("Edit5")->placeholderText(), QStringLiteral("10"));
  QCOMPARE(fx->Edit("Edit6")->placeholderText(), QStringLiteral("5"));

  // While "加入檔案" is off (as during a run), a drop adds nothing.
  w.AddFiles->setEnabled(false);
  QVERIFY(!DropOnto(&w, {single}));
  QVERIFY(!DropOnto(name, {single}));
  QCoreApplication::processEvents();
  QCOMPARE(w.ListBox1->count(), 5);
  w.AddFiles->setEnabled(true);
  // Dropped text is no file: the field takes it, the window adds nothing.
  QMimeData text;
  text.setText(QStringLiteral("王小明"));
  QDragEnterEvent enter(name->rect().center(), Qt::CopyAction, &text, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  QVERIFY(!enter.isAccepted());
}

void WindowTest::largerWindowGivesRoomToTheListAndTheGrid() {
  TForm1& w = fx->Window();
  QStringList files;
  for (int i = 0; i < 30; ++i) files << QStringLiteral("/img/%1.jpg").arg(i);
  fx->AddFiles(files);
  const auto fullyShownRows = [&] {
    int rows = 0;
    for (int row = 0; row < w.StringGrid1->model()->rowCount(); ++row) {
      const QRect cell = w.StringGrid1->visualRect(w.StringGrid1->model()->index(row, 0));
      if (cell.isValid() && w.StringGrid1->viewport()->rect().contains(cell)) ++rows;
    }
    return rows;
  };
  const auto everyColumnShown = [&] {
    for (int col = 0; col < w.StringGrid1->model()->columnCount(); ++col) {
      const int right =
          w.StringGrid1->columnViewportPosition(col) + w.StringGrid1->columnWidth(col);
      if (w.StringGrid1->columnViewportPosition(col) < 0 ||
          right > w.StringGrid1->viewport()->width())
        return false;
    }
    return true;
  };
  const QSize start = w.size();
  const int rowsBefore = fullyShownRows();
  const QRect listBefore = w.ListBox1->geometry();
  const int listEntriesBefore = listBefore.height() / w.ListBox1->sizeHintForRow(0);
  QVERIFY(!everyColumnShown());  // 1,070 pixels of columns in a 790-pixel tab
  std::map<QWidget*, QRect> before;
  for (QWidget* child : w.TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    before[child] = child->geometry();

  w.resize(1200, 850);
  QTRY_COMPARE(w.TabSheet1->width(), 1200 - (start.width() - before[w.Panel1].width()));
  QTRY_VERIFY(w.Panel1->geometry().bottom() == w.TabSheet1->height() - 1);
  const int dx = w.width() - start.width();
  const int listGrow = w.ListBox1->height() - listBefore.height();
  QVERIFY(listGrow > 0);
  QCOMPARE(w.ListBox1->width(), listBefore.width() + dx);
  QVERIFY(w.ListBox1->height() / w.ListBox1->sizeHintForRow(0) > listEntriesBefore);
  QVERIFY2(fullyShownRows() > rowsBefore, qPrintable(QString::number(fullyShownRows())));
  QVERIFY(everyColumnShown());
  QVERIFY(w.StringGrid1->horizontalScrollBar()->maximum() == 0);
  // Every control keeps its neighbours: the right column moves with the
  // right edge, what stands below the list moves with its bottom.
  for (const auto& [child, place] : before) {
    if (child == w.Panel1 || child == w.ListBox1 || child == w.LbStatus) continue;
    QPoint moved = place.topLeft();
    if (place.left() >= 430) moved.rx() += dx;
    if (place.top() >= 150) moved.ry() += listGrow;
    QVERIFY2(child->pos() == moved, qPrintable(child->objectName()));
  }
  // Nothing covers what it did not cover at the start size.
  for (QWidget* a : w.TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (a->isHidden()) continue;
    QVERIFY2(w.TabSheet1->rect().contains(a->geometry()), qPrintable(a->objectName()));
    for (QWidget* b : w.TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (a == b || b->isHidden() || before[a].intersects(before[b])) continue;
      QVERIFY2(!a->geometry().intersects(b->geometry()),
               qPrintable(a->objectName() + QLatin1Char(' ') + b->objectName()));
    }
  }
  // Back at the start size, everything stands where it stood.
  w.resize(start);
  QTRY_COMPARE(w.ListBox1->geometry(), listBefore);
  for (const auto& [child, place] : before) {
    if (child != w.LbStatus) QTRY_COMPARE(child->geometry(), place);
  }
  const int tenPoint[] = {300, 70, 70, 180, 50, 60, 60, 60, 200};
  for (int col = 0; col < 9; ++col) QCOMPARE(w.StringGrid1->columnWidth(col), tenPoint[col]);
}

void WindowTest::qtTextsAndTheFileDialogInChinese() {
  QVERIFY(translations::LoadQtTranslations());
  // The fields' context menu.
  QLineEdit field;
  std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << action->text();
  QVERIFY2(texts.join(' ').contains(QStringLiteral("複製")), qPrintable(texts.join(' ')));
  QVERIFY2(texts.join(' ').contains(QStringLiteral("貼上")), qPrintable(texts.join(' ')));

  // The file dialog as the program sets it up: Chinese buttons, the shop's
  // image types first, every file second; images in either case, no others.
  QTemporaryDir dir;
  for (const char* name : {"a.jpg", "B.JPG", "c.Tif", "d.psd", "notes.txt"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  QFileDialog dialog(&fx->Window());
  dialog.setOptions(QFileDialog::Options(seams::OpenFileOptions()) |
                    QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(seams::OpenFileFilters());
  dialog.setDirectory(dir.path());
  dialog.show();
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  QVERIFY(types);
  QCOMPARE(types->count(), 2);
  QCOMPARE(types->itemText(0), QStringLiteral("圖檔"));
  QCOMPARE(types->itemText(1), QStringLiteral("所有檔案"));
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QVERIFY(buttons);
  for (const QAbstractButton* button : buttons->buttons()) {
    const bool chinese = std::any_of(button->text().cbegin(), button->text().cend(), [](QChar c) {
      return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
    });
    QVERIFY2(chinese, qPrintable(button->text()));
  }
  auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  QVERIFY(list);
  const auto shown = [&] {
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
      names << list->model()->index(row, 0, list->rootIndex()).data().toString();
    names.sort(Qt::CaseInsensitive);
    return names;
  };
  QTRY_COMPARE(shown(), QStringList({"a.jpg", "B.JPG", "c.Tif", "d.psd"}));
  dialog.reject();
}

void WindowTest::groupBoxDrawnAsTheStyleDrawsIt() {
  // The finishing group draws its frame through a style of its own (so that
  // no image plug-in is loaded for it); it must look as the application's
  // style draws it, pixel for pixel.
  TForm1& w = fx->Window();
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QStyle* own = w.GroupBox1->style();
  QVERIFY(own != QApplication::style());
  const QImage drawn = w.GroupBox1->grab().toImage();
  w.GroupBox1->setStyle(QApplication::style());
  const QImage byTheStyle = w.GroupBox1->grab().toImage();
  w.GroupBox1->setStyle(own);
  QCOMPARE(drawn.size(), w.GroupBox1->size() * w.GroupBox1->devicePixelRatioF());
  QCOMPARE(drawn, byTheStyle);
}

void WindowTest::firstDrawingLoadsNoImagePlugIn() {
#ifndef __linux__
  QSKIP("reads the libraries a process has loaded from /proc/self/maps");
#else
  // The window drawn for the first time in a process of its own: nothing it
  // draws needs an image-format plug-in (each loads libraries of its own).
  QTemporaryDir home;
  QVERIFY(home.isValid());
  QProcess helper;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  helper.setProcessEnvironment(env);
  helper.setProcessChannelMode(QProcess::SeparateChannels);
  helper.start(QStringLiteral(WINDOW_HELPER), {QStringLiteral("--first-paint"), home.path()});
  QVERIFY(helper.waitForStarted());
  QVERIFY(helper.waitForFinished(120000));
  QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
  QCOMPARE(helper.exitCode(), 0);
  const QStringList lines = QString::fromLocal8Bit(helper.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines, QStringList{QStringLiteral("drawn")});
#endif
}
