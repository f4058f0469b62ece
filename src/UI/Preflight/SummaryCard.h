#pragma once

#include "UI/Components/Card.h"

class QVBoxLayout;

namespace zuvo {

// One card of the review: a title with a tinted symbol above the card's rows. The title, each
// row and each note are stops for the keyboard (ReadingStop); what else goes into the body
// keeps ReadingStop::kRingRoom from its sides, as their texts do.
class SummaryCard : public Card {
    Q_OBJECT

public:
    SummaryCard(const QString& title, const QString& symbol, const QColor& accent, QWidget* parent = nullptr);

    // The rows go here, one under the other.
    QVBoxLayout* body() const { return m_body; }

    // A row: the label at the left, the figure at the right with an optional second line below
    // it, shortened in the middle when too long, and between the two an optional note.
    static QWidget* row(const QString& label, const QString& primary, const QString& secondary = {},
                        const QString& note = {});
    // The same for a path or a name of a file or folder: the label, and the figure, which may name
    // one too, stay on one line each and are shortened in the middle where they do not fit.
    static QWidget* pathRow(const QString& path, const QString& primary, const QString& secondary = {},
                            const QString& note = {});
    // A closing note under the rows.
    static QWidget* footnote(const QString& text);

private:
    static QWidget* makeRow(const QString& label, const QString& primary, const QString& secondary,
                            const QString& note, bool named);

    QVBoxLayout* m_body;
};

} // namespace zuvo
