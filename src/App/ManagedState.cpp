/*
 * Formats a managed state as text: the kind's name from EnumText, followed in parentheses by
 * whichever field that kind fills.
 */
#include "App/ManagedState.h"

namespace zuvo {

QString ManagedState::description() const
{
    const QString name = enumToString(kind);
    // For missingKeys with keys a and b this gives "missingKeys(a, b)", while kinds that carry
    // nothing give the bare name.
    switch (kind) {
    case Kind::missingKeys:
        return name + QLatin1Char('(') + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    case Kind::attestating:
    case Kind::pairing:
    case Kind::ready:
        return name + QLatin1Char('(') + peerName + QLatin1Char(')');
    case Kind::attestationFailed:
    case Kind::partial:
    case Kind::failed:
    case Kind::sourceRejected:
        return name + QLatin1Char('(') + reason + QLatin1Char(')');
    case Kind::validating:
    case Kind::awaitingPeer:
    case Kind::transferring:
    case Kind::complete:
        break;
    }
    return name;
}

} // namespace zuvo
