/*
 * Shared drawing helpers for the developer-tools tabs: a rounded section card, a clamped
 * byte-count string and a recoloured label.
 */
#include "UI/EngineeringTools/EngineeringToolsLook.h"

#include "Platform/ByteCountFormatter.h"
#include "UI/Components/Card.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QLabel>

#include <algorithm>
#include <limits>

namespace zuvo {

Card* EngineeringToolsLook::box(const QPalette& palette)
{
    auto* card = new Card;
    card->setFill(SystemColors::controlBackground(palette));
    card->setStroke(SystemColors::separator(palette), 1);
    card->setRadius(8);
    return card;
}

QString EngineeringToolsLook::bytes(quint64 count)
{
    // The formatter takes a signed count, so values above qint64's maximum are clamped to it first
    // rather than wrapping negative.
    return ByteCountFormatter::string(qint64(std::min<quint64>(count, quint64(std::numeric_limits<qint64>::max()))));
}

QLabel* EngineeringToolsLook::tinted(QLabel* label, const QColor& color)
{
    Typography::setColor(label, color);
    return label;
}

} // namespace zuvo
