/*
 * Streams a form's XML once and flattens its nested widgets into a list in document order, each
 * entry naming its enclosing widget. ReadForm keeps a stack of the widgets still open and gives
 * each property value to the innermost one. Callers check the error first, then look widgets up by
 * name with Find.
 */
#pragma once

// Reads the window's Designer form (ftp.ui): each widget's class, place and
// texts, and the keyboard order, so the tests compare the window with the
// form instead of retyping it.

#include <QFile>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>

struct FormWidget {
  QString className;
  QString name;
  QString parent;  // the enclosing widget's name
  // Unset unless a geometry property with a height was read.
  std::optional<QRect> geometry;
  QMap<QString, QString> strings;  // text, title, toolTip, plainText
  QMap<QString, bool> flags;       // enabled, visible
};

struct Form {
  QList<FormWidget> widgets;  // in the form's order
  QStringList tabStops;
  QString error;  // empty when the form was read

  // A linear search: the first match wins, and an unknown name gives nullptr. The pointer goes
  // into the widgets list, so it lasts only while this Form lives and the list is unchanged.
  const FormWidget* Find(const QString& name) const {
    for (const FormWidget& widget : widgets) {
      if (widget.name == name) return &widget;
    }
    return nullptr;
  }
};

inline Form ReadForm(const QString& path) {
  Form form;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    form.error = file.errorString();
    return form;
  }
  QXmlStreamReader xml(&file);
  // Indexes rather than pointers, because appending a widget can move the list's storage.
  QList<int> open;  // indexes into form.widgets of the enclosing widgets
  // Used as a flag, 1 inside a property and 0 outside.
  int depthOfProperty = 0;
  QString property;
  QRect rect;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto tag = xml.name();
      if (tag == QLatin1String("widget")) {
        FormWidget widget;
        widget.className = xml.attributes().value(QLatin1String("class")).toString();
        widget.name = xml.attributes().value(QLatin1String("name")).toString();
        if (!open.isEmpty()) widget.parent = form.widgets[open.last()].name;
        form.widgets << widget;
        open << static_cast<int>(form.widgets.size() - 1);
      } else if (tag == QLatin1String("property") && !open.isEmpty()) {
        property = xml.attributes().value(QLatin1String("name")).toString();
        depthOfProperty = 1;
      } else if (depthOfProperty > 0 && !open.isEmpty()) {
        FormWidget& widget = form.widgets[open.last()];
        if (tag == QLatin1String("string")) {
          // readElementText also consumes the end tag, so the loop never sees it.
          widget.strings[property] = xml.readElementText();
        } else if (tag == QLatin1String("bool")) {
          widget.flags[property] = xml.readElementText() == QLatin1String("true");
        } else if (tag == QLatin1String("x")) {
          rect.moveLeft(xml.readElementText().toInt());
        } else if (tag == QLatin1String("y")) {
          rect.moveTop(xml.readElementText().toInt());
        } else if (tag == QLatin1String("width")) {
          rect.setWidth(xml.readElementText().toInt());
        } else if (tag == QLatin1String("height")) {
          rect.setHeight(xml.readElementText().toInt());
          // Height is taken as the last of the four: x 10 and width 60 have by then given left 10,
          // right 69. Other properties with a height are not stored.
          if (property == QLatin1String("geometry")) widget.geometry = rect;
        }
      } else if (tag == QLatin1String("tabstop")) {
        form.tabStops << xml.readElementText();
      }
    } else if (xml.isEndElement()) {
      if (xml.name() == QLatin1String("widget")) open.removeLast();
      if (xml.name() == QLatin1String("property")) depthOfProperty = 0;
    }
  }
  // Widgets read before the error stay in the form.
  if (xml.hasError()) form.error = xml.errorString();
  return form;
}
