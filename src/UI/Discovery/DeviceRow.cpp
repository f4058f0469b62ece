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

struct TransportLook {
    const char* symbol;
    const char* label;
    bool highlighted;
};

TransportLook transportLook(ConnectionType transport)
{
    switch (transport) {
    case ConnectionType::thunderbolt:
        return {"bolt.fill", "Thunderbolt", true};
    case ConnectionType::ethernet:
        return {"cable.connector", "Ethernet", false};
    case ConnectionType::wifi:
        return {"wifi", "Wi-Fi", false};
    }
    return {"wifi", "Wi-Fi", false};
}

} // namespace

DeviceRow::DeviceRow(const DiscoveredPeer& peer, const std::optional<QString>& refusal, QWidget* parent)
    : RowButton(parent)
    , m_peer(peer)
{
    setObjectName(QStringLiteral("deviceRow"));
    setProperty("peerID", peer.id);
    if (refusal)
        setCursor(Qt::ArrowCursor);
    setAccessibleName(peer.hostname);
    setEnabled(!refusal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(14);

    const QColor accent = SystemColors::accent(palette());
    auto* avatar = new Avatar(36, Typography::font(TextStyle::callout, QFont::DemiBold, Typography::Design::rounded));
    avatar->setObjectName(QStringLiteral("deviceAvatar"));
    avatar->setColors(SystemColors::withOpacity(accent, 0.12), accent);
    avatar->setName(peer.username);
    row->addWidget(avatar);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(Typography::label(peer.hostname, TextStyle::body));
    names->addWidget(Typography::label(peer.username, TextStyle::caption, QFont::Normal, Tone::secondary));
    if (refusal) {
        QLabel* reason = Typography::label(*refusal, TextStyle::caption);
        reason->setObjectName(QStringLiteral("refusal"));
        QPalette orange = reason->palette();
        orange.setColor(QPalette::WindowText, SystemColors::orange());
        orange.setColor(QPalette::Disabled, QPalette::WindowText, SystemColors::orange());
        reason->setPalette(orange);
        names->addWidget(reason);
    }
    row->addLayout(names, 1);

    const TransportLook look = transportLook(peer.transport);
    const QColor tint = look.highlighted ? SystemColors::orange() : SystemColors::text(palette(), Tone::tertiary);
    auto* transport = new QHBoxLayout;
    transport->setSpacing(3);
    transport->addWidget(new SymbolIcon(QString::fromLatin1(look.symbol), 11, tint));
    QLabel* label = Typography::label(QString::fromLatin1(look.label), TextStyle::caption2);
    label->setObjectName(QStringLiteral("transport"));
    label->setWordWrap(false);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, tint);
    label->setPalette(colours);
    transport->addWidget(label);
    row->addLayout(transport);
}

} // namespace zuvo
