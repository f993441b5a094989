/*
 * Turns numbers into the short texts the window shows. Grouped adds the commas for ShownCell and
 * for the KB branch of SpeedText, while TimeLeftText works alone.
 */
#include "session/readable.h"

#include <algorithm>

#include "order/sheet.h"
#include "session/cp950text.h"

namespace session {

QString Grouped(qint64 value) {
  // Negating as unsigned keeps the lowest qint64 from overflowing, since its magnitude does not
  // fit in a qint64.
  const quint64 magnitude =
      value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
  QString digits = QString::number(magnitude);
  // Working from the right keeps the remaining positions valid: 1234567 gets its commas at 4, then
  // at 1.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString ShownCell(int col, const std::string& cp950) {
  const QString text = FromCp(cp950);
  if (col != order::kColArea && col != order::kColTotal) return text;
  bool whole = false;
  const qint64 value = text.toLongLong(&whole);
  // Only plain digits: "+5" or " 5" stay as they are.
  if (!whole || text != QString::number(value)) return text;
  return Grouped(value);
}

QString SpeedText(double bytesPerSecond) {
  constexpr double kMiB = 1024.0 * 1024.0;
  if (bytesPerSecond >= kMiB)
    return QStringLiteral("%1 MB/s").arg(bytesPerSecond / kMiB, 0, 'f', 1);
  return QStringLiteral("%1 KB/s").arg(Grouped(qRound64(bytesPerSecond / 1024.0)));
}

QString TimeLeftText(qint64 seconds) {
  constexpr qint64 kDay = 24 * 3600;
  if (seconds > kDay) return QStringLiteral("約剩超過 1 天");
  if (seconds >= 3600) {
    // Rounds up to whole minutes before the split, so 7199 s becomes 120 minutes and shows 2 and
    // 0, not 1 and 60.
    const qint64 minutes = (seconds + 59) / 60;
    return QStringLiteral("約剩 %1 小時 %2 分").arg(minutes / 60).arg(minutes % 60);
  }
  if (seconds >= 600) return QStringLiteral("約剩 %1 分").arg((seconds + 59) / 60);
  // Below ten minutes, in steps of five seconds, so it does not flicker.
  const qint64 rounded = (std::max<qint64>(seconds, 0) + 4) / 5 * 5;
  if (rounded >= 60) return QStringLiteral("約剩 %1 分 %2 秒").arg(rounded / 60).arg(rounded % 60);
  // Zero or a negative time rounds to 0 and is shown as 1.
  return QStringLiteral("約剩 %1 秒").arg(std::max<qint64>(rounded, 1));
}

}  // namespace session
