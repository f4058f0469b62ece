#pragma once

#include <QTimer>
#include <QWidget>

class QVBoxLayout;

namespace zuvo {

class SelectionController;

// A tab of the developer-tools sheet: a column drawn afresh from the selection. Changes
// of what it reads are gathered and redrawn once, on the next turn of the event loop; the
// control that had the focus keeps it across a redraw.
class EngineeringToolsTab : public QWidget {
    Q_OBJECT

public:
    EngineeringToolsTab(SelectionController& selection, QWidget* parent);

    // Draws the column now.
    void rebuild();

protected:
    // Fills the empty column.
    virtual void build(QVBoxLayout& column) = 0;
    // Redraws on `signal` of `sender`.
    template<typename Sender, typename Signal>
    void redrawOn(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &EngineeringToolsTab::scheduleRebuild);
    }
    void scheduleRebuild();

    SelectionController& m_selection;

private:
    QVBoxLayout* m_column;
    QTimer m_rebuild;
};

} // namespace zuvo
