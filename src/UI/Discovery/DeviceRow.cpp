/*
 * Builds and updates one clickable row of the discovery list from a PeerRow. The row shows an
 * avatar, the host and user names stacked in a column, and at the right the link's icon and label.
 * The constructor lays the widgets out once, and setRow() fills them, so the same row can be
 * refreshed in place when its source changes. A refusal line is created or deleted in setRow() as
 * the row's refusal appears or clears.
 */
#include "UI/Discovery/DeviceRow.h"

#include "UI/Components/Avatar.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// The symbol name and label text for a link. A highlighted link is tinted orange instead of the
// tertiary text colour.
struct TransportLook {
    const char* symbol;
    const char* label;
    bool highlighted;
};

TransportLook transportLook(const std::optional<ConnectionType>& transport)
{
    // With no known link, the row shows a generic network.
    if (!transport)
        return {"globe", "Network", false};
    switch (*transport) {
    case ConnectionType::thunderbolt:
        return {"bolt.fill", "Thunderbolt", true};
    case ConnectionType::ethernet:
        return {"cable.connector", "Ethernet", false};
    case ConnectionType::wifi:
        return {"wifi", "Wi-Fi", false};
    }
    // Reached only for a value that matches none of the cases above; it shows Wi-Fi.
    return {"wifi", "Wi-Fi", false};
}

} // namespace

DeviceRow::DeviceRow(const PeerRow& row, QWidget* parent)
    : RowButton(parent)
    , m_avatar(new Avatar(36, Typography::font(TextStyle::callout, QFont::DemiBold, Typography::Design::rounded)))
    , m_names(new QVBoxLayout)
    , m_hostname(Typography::label(QString(), TextStyle::body))
    , m_username(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::secondary))
    , m_transportIcon(new SymbolIcon(QStringLiteral("wifi"), 11))
    , m_transport(Typography::label(QString(), TextStyle::caption2))
{
    setObjectName(QStringLiteral("deviceRow"));

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(14);

    const QColor accent = SystemColors::accent(palette());
    m_avatar->setObjectName(QStringLiteral("deviceAvatar"));
    m_avatar->setColors(SystemColors::withOpacity(accent, 0.12), accent);
    line->addWidget(m_avatar);

    m_names->setSpacing(1);
    m_names->addWidget(m_hostname);
    m_names->addWidget(m_username);
    line->addLayout(m_names, 1);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(3);
    transport->addWidget(m_transportIcon);
    m_transport->setObjectName(QStringLiteral("transport"));
    m_transport->setWordWrap(false);
    transport->addWidget(m_transport);
    line->addLayout(transport);

    setRow(row);
}

void DeviceRow::setRow(const PeerRow& row)
{
    const DiscoveredPeer& peer = row.peer;
    m_peer = peer;
    // Exposes the source's id as a dynamic property on the row itself.
    setProperty("peerID", peer.id);
    setAccessibleName(peer.hostname);
    // A refused source cannot be clicked, and the arrow cursor stops it looking clickable.
    setEnabled(!row.refusal);
    if (row.refusal)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::PointingHandCursor);
    m_avatar->setName(peer.username);
    m_hostname->setText(peer.hostname);
    m_username->setText(peer.username);

    // The refusal label is made on first need and added below the user name. When the refusal
    // clears, it is deleted and the pointer reset, so a later refusal creates it afresh.
    if (row.refusal && !m_refusal) {
        m_refusal = Typography::label(QString(), TextStyle::caption);
        m_refusal->setObjectName(QStringLiteral("refusal"));
        // In every colour group: it is read on a row that cannot be chosen.
        Typography::setColor(m_refusal, SystemColors::orange());
        m_names->addWidget(m_refusal);
    } else if (!row.refusal && m_refusal) {
        delete m_refusal;
        m_refusal = nullptr;
    }
    // Set on every call, so a changed reason replaces the old text.
    if (m_refusal)
        m_refusal->setText(*row.refusal);

    const TransportLook look = transportLook(peer.transport);
    // The same tint goes to both the icon and, through its palette, the label.
    const QColor tint = look.highlighted ? SystemColors::orange() : SystemColors::text(palette(), Tone::tertiary);
    m_transportIcon->setSymbol(QString::fromLatin1(look.symbol));
    m_transportIcon->setColor(tint);
    m_transport->setText(QString::fromLatin1(look.label));
    QPalette colours = m_transport->palette();
    colours.setColor(QPalette::WindowText, tint);
    m_transport->setPalette(colours);
}

} // namespace zuvo
