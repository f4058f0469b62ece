#pragma once

#include <QDialog>
#include <QPointer>

namespace zuvo {

// A sheet over the window, opened with open(), so the event loop keeps running while it is up; the
// window is held while it is (see WindowHold), and its close button closes the sheet as Cancel,
// then the window. Its layout's margins are its inset. It cannot be resized: as wide as
// given and, unless its own code fixes its height, as tall as its content at that width, wrapped
// lines included. It stays centred on its window, also when the window is placed or moved after
// it opened, and opens with the focus on its default button.
class Sheet : public QDialog {
    Q_OBJECT

public:
    Sheet(int width, QWidget* parent);

    void open() override;

protected:
    // A height of the sheet's own, for content that scrolls within it.
    void setSheetHeight(int height);
    // As tall as the content again, after it changed while the sheet is up; nothing with a
    // height of the sheet's own.
    void fitHeight();

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void centre();

    QPointer<QWidget> m_owner;
    bool m_ownHeight = false;
};

} // namespace zuvo
