#pragma once

#include "DataCategories/DataCategory.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QVBoxLayout;

namespace zuvo {

class SelectionController;
class ElidedLabel;
class ModelCheckBox;
class RowButton;
class SymbolIcon;
class UserFilesFolderPicker;

// One data category in the category list: a check box that asks for the selection to change,
// its icon, name, description and size, the warning of a sensitive category, and, once the
// user clicks the line, its detail lines (the home-folder picker for User Files). The row keeps
// only whether it is expanded; the selection and what a click on the box does are the screen's.
class CategoryRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString categoryID READ categoryID)
    Q_PROPERTY(bool expanded READ isExpanded)

public:
    CategoryRow(SelectionController& selection, const DataCategory& category, bool isEnabled,
                QWidget* parent = nullptr);

    // The category as it stands now; the expansion stays.
    void setCategory(const DataCategory& category, bool isEnabled);

    const QString& categoryID() const { return m_category.id; }
    bool isExpanded() const { return m_expanded; }

    // "Calculating…" until the category has been measured; then its figure (0 included), and
    // how much of it could not be read.
    static QString sizeText(const DataCategory& category);

Q_SIGNALS:
    // The user clicked the check box.
    void toggleRequested();


private:
    void setExpanded(bool expanded);
    void refresh();
    void refreshExpandedArea();
    QWidget* buildDetailLine(const CategoryDetail& detail);

    SelectionController& m_selection;
    DataCategory m_category;
    bool m_enabled = true;
    bool m_expanded = false;

    RowButton* m_mainLine;
    QGraphicsOpacityEffect* m_mainLineOpacity;
    ModelCheckBox* m_checkBox;
    SymbolIcon* m_icon;
    QLabel* m_name;
    ElidedLabel* m_description;
    QLabel* m_size;
    SymbolIcon* m_chevron;
    QWidget* m_warning;
    QLabel* m_warningText;
    QWidget* m_expandedArea;
    QVBoxLayout* m_expandedColumn;
    QWidget* m_details = nullptr;
    UserFilesFolderPicker* m_picker = nullptr;
};

} // namespace zuvo
