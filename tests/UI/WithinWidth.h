#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zuvo::test {

// The visible widgets below `root` that reach out of `frame` (a widget of the same window) to
// its left or right, by name.
inline QStringList outsideWidth(const QWidget& root, const QWidget& frame)
{
    const QWidget& window = *frame.window();
    const QRect bounds(frame.mapTo(&window, QPoint()), frame.size());
    QStringList outside;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        const QRect place(widget->mapTo(&window, QPoint()), widget->size());
        if (place.left() < bounds.left() || place.right() > bounds.right())
            outside.append(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                          : widget->objectName());
    }
    return outside;
}

} // namespace zuvo::test
