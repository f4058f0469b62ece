#pragma once

#include <QDialog>

namespace zuvo {

// A sheet over the window: a window-modal dialog opened with open(), so the event loop keeps
// running while it is up. Its layout's margins are its inset.
class Sheet : public QDialog {
    Q_OBJECT

public:
    Sheet(int width, QWidget* parent);
};

} // namespace zuvo
