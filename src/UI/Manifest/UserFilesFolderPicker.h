#pragma once

#include <QWidget>

class QLabel;

namespace zuvo {

class SelectionController;
class ToggleRow;
struct HomeFolder;

// The checklist of the home folder's folders inside the expanded User Files row: the folders the
// home-folder scanner found, their selection, "Select All" and "Defaults Only", how many are
// selected and how large they are. Everything shown lives in the scanner; the picker keeps
// nothing, and a folder's line changes in place. It has the home listed when it appears and
// nothing is listed or being listed.
class UserFilesFolderPicker : public QWidget {
    Q_OBJECT

public:
    explicit UserFilesFolderPicker(SelectionController& selection, QWidget* parent = nullptr);

    // "6 of 9 folders · 48.2 GB".
    QString summary() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* buildHeader();
    QWidget* buildFolderLine(const HomeFolder& folder);
    void showFolder(ToggleRow* line, const HomeFolder& folder);

    SelectionController& m_selection;
    QWidget* m_scanning = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace zuvo
