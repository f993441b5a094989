#pragma once

#include <QString>

#include <string>

// Numbers as the window shows them to people.
namespace session {

// A whole number with a comma between each three digits ("1,234,567"), as
// the window shows large prices, areas and sizes (the order details file
// keeps plain digits).
QString Grouped(qint64 value);

// A cell of the sheet as the window shows it: an area or total of plain
// digits grouped, anything else as it stands (code page 950 in, the
// window's text out).
QString ShownCell(int col, const std::string& cp950);

// A speed: "1.5 MB/s" from a mebibyte a second, else "312 KB/s".
QString SpeedText(double bytesPerSecond);

// A time left, rounded for a person and never wider than the progress line
// gives it: seconds in steps of five below ten minutes, minutes below an
// hour, hours and minutes below a day, "約剩超過 1 天" beyond.
QString TimeLeftText(qint64 seconds);

}  // namespace session
