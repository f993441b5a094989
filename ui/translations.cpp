/*
 * Tries each folder in turn with one translator and stops at the first that both loads and
 * installs. The application owns the translator, which must stay alive as long as its texts are
 * used.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace translations {

bool LoadQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QLocale chinese(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
  for (const QString& folder :
       {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
      return true;
  }
  // Neither folder served, so the unused translator need not linger until the application ends.
  delete translator;
  return false;
}

}  // namespace translations
