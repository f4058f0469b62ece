/*
 * Builds the list of folder moves once, then rewrites paths against it. The constructor pairs each
 * kind in from with the same kind in to. It keeps only pairs whose two tilde folders differ and
 * are plain home folders. apply then picks the longest source folder that a path lies in, by whole
 * components, and swaps in its target.
 */
#include "Platform/UserFolderMove.h"

#include <QStringView>

#include <algorithm>

namespace zuvo {

namespace {

// "~/" and components that are not empty, "." or "..", without NUL.
bool isFolderOfHome(const QString& tildePath)
{
    if (!tildePath.startsWith(QLatin1String("~/")) || tildePath.contains(QChar(0)))
        return false;
    for (const QStringView component : QStringView(tildePath).mid(2).split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    }
    return true;
}

bool liesIn(const QString& folder, const QString& tildePath)
{
    // Matches whole components only: liesIn("~/Doc", "~/Documents/x") is false, because the next
    // character is 'u', not '/'.
    return tildePath.startsWith(folder)
        && (tildePath.size() == folder.size() || tildePath.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

UserFolderMove::UserFolderMove(const Folders& from, const Folders& to)
{
    for (const auto& [kind, folder] : from) {
        const auto there = to.find(kind);
        if (there == to.end() || there->second == folder || !isFolderOfHome(folder) || !isFolderOfHome(there->second))
            continue;
        // std::map visits kinds in name order, so when two kinds share a source folder, the first
        // name's move is kept and later ones are skipped.
        const bool taken = std::any_of(m_moves.cbegin(), m_moves.cend(),
                                       [&](const auto& move) { return move.first == folder; });
        if (!taken)
            m_moves.append({folder, there->second});
    }
}

QStringList UserFolderMove::landings() const
{
    QStringList texts;
    for (const auto& [from, to] : m_moves)
        texts.append(from.mid(2) + QStringLiteral(" \u2192 ") + to.mid(2));
    return texts;
}

QString UserFolderMove::apply(const QString& tildePath) const
{
    const std::pair<QString, QString>* best = nullptr;
    for (const auto& move : m_moves) {
        // The longest source wins: with moves from ~/A and from ~/A/B, "~/A/B/c" takes the ~/A/B
        // move.
        if ((!best || move.first.size() > best->first.size()) && liesIn(move.first, tildePath))
            best = &move;
    }
    if (!best)
        return tildePath;
    // The rest of the path after the matched prefix is kept, so a move from ~/Dokumente to
    // ~/Documents turns "~/Dokumente/x" into "~/Documents/x".
    return best->second + tildePath.mid(best->first.size());
}

} // namespace zuvo
