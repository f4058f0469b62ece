#pragma once

#include "Platform/EnumText.h"

#include <QString>
#include <QStringList>

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// Where an unattended managed migration stands, as its coordinator reports it and the managed
// status screen shows it.
struct ManagedState {
    enum class Kind {
        // The profile is being checked; also what is shown before a coordinator exists.
        validating,
        // Required profile keys are missing (final).
        missingKeys,
        // This machine failed the enrolment test (final).
        attestationFailed,
        // The destination discovers, or the source advertises and waits for a destination.
        awaitingPeer,
        // A source was chosen; immediately followed by pairing.
        attestating,
        // Connecting to the chosen source and proving the secret.
        pairing,
        // Paired, mapping derived, engine made.
        ready,
        transferring,
        // The transfer ended without error, cancellation or mismatch, and nothing was left
        // behind (final).
        complete,
        // The transfer ended, but something was left behind while the rest landed: files that
        // failed, files still on the source that did not move, issues of a category such as
        // settings kept instead of applied (final); the reason says how many, why, and names them.
        partial,
        // Discovery, pairing, set-up or the transfer failed (final); the reason says which.
        failed,
        // Sources failed the secret's proof and discovery ended without another (final);
        // while it goes on, the search is what is shown.
        sourceRejected,
    };

    Kind kind = Kind::validating;
    // missingKeys: the keys, in the profile's order.
    QStringList keys;
    // attestating, pairing, ready: the peer's host name as discovered (on a source, the
    // destination's address).
    QString peerName;
    // attestationFailed, partial, failed, sourceRejected.
    QString reason;

    static ManagedState validating() { return {}; }
    static ManagedState missingKeys(QStringList keys) { return {Kind::missingKeys, std::move(keys), {}, {}}; }
    static ManagedState attestationFailed(QString reason)
    {
        return {Kind::attestationFailed, {}, {}, std::move(reason)};
    }
    static ManagedState awaitingPeer() { return {Kind::awaitingPeer, {}, {}, {}}; }
    static ManagedState attestating(QString peerName) { return {Kind::attestating, {}, std::move(peerName), {}}; }
    static ManagedState pairing(QString peerName) { return {Kind::pairing, {}, std::move(peerName), {}}; }
    static ManagedState ready(QString peerName) { return {Kind::ready, {}, std::move(peerName), {}}; }
    static ManagedState transferring() { return {Kind::transferring, {}, {}, {}}; }
    static ManagedState complete() { return {Kind::complete, {}, {}, {}}; }
    static ManagedState partial(QString reason) { return {Kind::partial, {}, {}, std::move(reason)}; }
    static ManagedState failed(QString reason) { return {Kind::failed, {}, {}, std::move(reason)}; }
    static ManagedState sourceRejected(QString reason) { return {Kind::sourceRejected, {}, {}, std::move(reason)}; }

    bool operator==(const ManagedState&) const = default;

    // The case's name, then its values in parentheses: "pairing(old-laptop)".
    QString description() const;
};

template<>
struct EnumText<ManagedState::Kind> {
    using Kind = ManagedState::Kind;
    static constexpr std::array values{
        std::pair{Kind::validating, std::string_view{"validating"}},
        std::pair{Kind::missingKeys, std::string_view{"missingKeys"}},
        std::pair{Kind::attestationFailed, std::string_view{"attestationFailed"}},
        std::pair{Kind::awaitingPeer, std::string_view{"awaitingPeer"}},
        std::pair{Kind::attestating, std::string_view{"attestating"}},
        std::pair{Kind::pairing, std::string_view{"pairing"}},
        std::pair{Kind::ready, std::string_view{"ready"}},
        std::pair{Kind::transferring, std::string_view{"transferring"}},
        std::pair{Kind::complete, std::string_view{"complete"}},
        std::pair{Kind::partial, std::string_view{"partial"}},
        std::pair{Kind::failed, std::string_view{"failed"}},
        std::pair{Kind::sourceRejected, std::string_view{"sourceRejected"}},
    };
};

} // namespace zuvo
