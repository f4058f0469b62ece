/*
 * Builds a list row whose toggle does not change on its own: a click emits toggleRequested(), then
 * sets the toggle back to the last value given to setOn(). The title, detail and size labels sit
 * in nested layouts, and the add methods insert widgets into those layouts at fixed places. Each
 * change of detail or size rebuilds the toggle's accessible description from the detail and size
 * labels.
 */
#include "UI/Components/ToggleRow.h"

#include "UI/Components/ByteText.h"
#include "UI/Components/ElidedLabel.h"
#include "UI/Components/ModelCheckBox.h"
#include "UI/Components/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

ToggleRow::ToggleRow(Toggle toggle, TextStyle titleStyle, QWidget* parent)
    : QWidget(parent)
    , m_toggle(toggle == Toggle::checkBox ? static_cast<QAbstractButton*>(new ModelCheckBox(false))
                                          : static_cast<QAbstractButton*>(new ToggleSwitch))
    , m_row(new QHBoxLayout(this))
    , m_titleLine(new QHBoxLayout)
    , m_title(new ElidedLabel(QString(), Qt::ElideMiddle))
    , m_detail(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_size(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::tertiary))
{
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(toggle == Toggle::checkBox ? 8 : 10);
    // The two kinds of toggle take different object names, so each can be found by name.
    m_toggle->setObjectName(toggle == Toggle::checkBox ? QStringLiteral("rowCheckBox") : QStringLiteral("itemSwitch"));
    // A switch flips itself when clicked; it is put back to what the row was told, which the
    // list's answer to the request has set meanwhile.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        Q_EMIT toggleRequested();
        // If nothing calls setOn() while the signal is handled, m_on is unchanged and the click is
        // undone. A directly connected slot that does call setOn() makes this line keep the new
        // value.
        m_toggle->setChecked(m_on);
    });
    m_row->addWidget(m_toggle, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_titleLine->setSpacing(4);
    m_title->setObjectName(QStringLiteral("rowTitle"));
    m_title->setFont(Typography::font(titleStyle));
    // As wide as the name, narrower with an ellipsis in its middle where the row has no room for
    // all of it: the name keeps its start and its end.
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_titleLine->addWidget(m_title);
    // The stretch stays last on the title line, so the title and whatever addAfterTitle() adds
    // keep to the left.
    m_titleLine->addStretch(1);
    texts->addLayout(m_titleLine);
    m_detail->setObjectName(QStringLiteral("rowDetail"));
    // At most two lines of the caption font, plus 2 pixels.
    m_detail->setMaximumHeight(m_detail->fontMetrics().lineSpacing() * 2 + 2);
    m_detail->hide();
    texts->addWidget(m_detail);
    m_row->addLayout(texts, 1);

    m_size->setObjectName(QStringLiteral("itemSize"));
    m_size->setFont(Typography::font(TextStyle::caption, QFont::Normal, Typography::Design::monospaced));
    m_size->setWordWrap(false);
    m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sizes line up down a list.
    m_size->setMinimumWidth(m_size->fontMetrics().horizontalAdvance(QStringLiteral("000.0 MB")));
    m_size->hide();
    m_row->addWidget(m_size, 0, Qt::AlignVCenter);
}

void ToggleRow::setOn(bool on)
{
    m_on = on;
    // m_on is what the click handler restores, so it has to change together with the toggle.
    m_toggle->setChecked(on);
}

void ToggleRow::setTitle(const QString& title)
{
    m_title->setFullText(title);
    // The accessible name takes the full title, not the shortened text on screen.
    m_toggle->setAccessibleName(title);
}

void ToggleRow::setDetail(const QString& detail)
{
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    describe();
}

void ToggleRow::setSize(quint64 bytes)
{
    // Zero means no size: the label is emptied as well as hidden, so describe() leaves it out.
    m_size->setText(bytes != 0 ? ByteText::of(bytes) : QString());
    m_size->setVisible(bytes != 0);
    describe();
}

void ToggleRow::describe()
{
    QStringList said;
    // Only non-empty texts are joined: a detail "A" and a size "B" give "A, B", and with neither
    // the description is empty.
    for (const QLabel* label : {m_detail, m_size}) {
        if (!label->text().isEmpty())
            said.append(label->text());
    }
    m_toggle->setAccessibleDescription(said.join(QStringLiteral(", ")));
}

void ToggleRow::addBeforeTitle(QWidget* widget)
{
    // Each widget goes right after the toggle, so of several widgets the one added last comes
    // first.
    m_row->insertWidget(m_row->indexOf(m_toggle) + 1, widget, 0, Qt::AlignVCenter);
}

void ToggleRow::addAfterTitle(QWidget* widget)
{
    // count() - 1 is the stretch's index, so widgets go before the stretch in the order they are
    // added.
    m_titleLine->insertWidget(m_titleLine->count() - 1, widget);
}

void ToggleRow::addBeforeSize(QWidget* widget)
{
    // Each widget lands just before the size, so several keep the order of the calls.
    m_row->insertWidget(m_row->indexOf(m_size), widget, 0, Qt::AlignVCenter);
}

} // namespace zuvo
