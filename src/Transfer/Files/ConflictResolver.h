#pragma once

#include "Transfer/Files/ConflictDecision.h"
#include "Transfer/Wire/ConflictPolicy.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zuvo {

// Applies the conflict policy to a received file: when its turn comes, with what was at its
// target then, and again when it is put in place, with what is there at that moment.
// Stateless; safe on any thread.
class ConflictResolver {
public:
    // What is at a received file's target.
    struct Found {
        enum class State {
            nothing,
            something,
            // It could not be looked at: this program may not look into the folder.
            unknown,
            // A link this program does not follow stands on the way: nothing is there for the
            // file, which cannot be placed either.
            unreachable,
        };
        State state = State::nothing;
        // The modification time of what is there, and its length when it is a file, when they
        // could be told.
        std::optional<QDateTime> modified;
        std::optional<quint64> size;

        static Found nothing() { return {}; }
        static Found something(std::optional<QDateTime> modified, std::optional<quint64> size = std::nullopt)
        {
            return {State::something, std::move(modified), size};
        }
        static Found unknown() { return {State::unknown, std::nullopt, std::nullopt}; }
        static Found unreachable() { return {State::unreachable, std::nullopt, std::nullopt}; }

        // What is there has the size and the modification time, to the second, that a copy of the
        // source's file of `size` bytes last changed at `sourceModified` has.
        bool looksLikeCopyOf(quint64 size, const std::optional<QDateTime>& sourceModified) const;

        bool operator==(const Found&) const = default;
    };

    // What is at `destinationPath`. `keptHome`: the home root keeps to (ConfinedFolder), whose
    // links are not followed; a link on the way there makes it unreachable.
    static Found look(const QString& destinationPath, const std::optional<QString>& keptHome = std::nullopt);
    // Whether placing reaches `folder` from `home` as it walks there (ConfinedFolder): false when
    // a link it does not follow stands on the way.
    static bool reaches(const QString& home, const QString& folder);

    // Nothing there: proceed under every policy. Something there: `overwrite` replaces it,
    // `keepNewer` replaces it only when the source's copy is strictly newer, `skip` and `ask`
    // keep it. Not known: proceed, to be placed only where nothing is (the decision says so).
    // Unreachable: proceed, nothing being there to keep; placing then fails and says why.
    static ConflictDecision decide(const Found& found, const std::optional<QDateTime>& sourceModified,
                                   ConflictPolicy policy);

    // decide() with what look() finds.
    static ConflictDecision resolve(const QString& destinationPath, const std::optional<QDateTime>& sourceModified,
                                    ConflictPolicy policy, const std::optional<QString>& keptHome = std::nullopt);
};

} // namespace zuvo
