#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

namespace zuvo::test {

// The visible widget of that type and name below `root` (a window and its sheets); null when
// there is none.
template<typename T = QWidget>
T* visibleChild(const QObject& root, const QString& name)
{
    for (T* widget : root.findChildren<T*>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace zuvo::test
