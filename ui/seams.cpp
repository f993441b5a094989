#include "ui/seams.h"

#include <QFileDialog>
#include <QMessageBox>

#include <optional>

namespace seams {
namespace {

const QString kAppTitle = QStringLiteral("線上輸出");

std::optional<QStringList>& NextNames() {
  static std::optional<QStringList> names;
  return names;
}
BoxHandler& Boxes() {
  static BoxHandler handler;
  return handler;
}
std::function<std::tm()>& Clock() {
  static std::function<std::tm()> clock;
  return clock;
}

}  // namespace

QStringList GetOpenFileNames(QWidget* parent) {
  if (auto& next = NextNames(); next) {
    QStringList names = *next;
    next.reset();
    return names;
  }
  // One filter entry matching every file ("*" is what "*.*" means on Windows).
  return QFileDialog::getOpenFileNames(parent, QString(), QString(), QStringLiteral("*"));
}

void SetNextOpenFileNames(const QStringList& names) {
  NextNames() = names;
}

void ShowError(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, true);
    return;
  }
  QMessageBox::critical(parent, kAppTitle, text);
}

void ShowErrorWithoutWaiting(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, true);
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Critical, kAppTitle, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void ShowMessage(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, false);
    return;
  }
  QMessageBox::information(parent, kAppTitle, text);
}

void SetBoxHandler(BoxHandler handler) {
  Boxes() = std::move(handler);
}

std::tm LocalNow() {
  if (Clock()) return Clock()();
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

void SetClock(std::function<std::tm()> clock) {
  Clock() = std::move(clock);
}

}  // namespace seams
