#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace zuvo {

// Which programs an account may run without putting itself in another account's hands. A
// program is trusted for an account when it, every folder on its way from "/" and every link
// followed on that way belong to root or to that account, and no other account can change any
// of them, by its mode or by an access control list (one that cannot be read trusts nothing): a
// folder on the way that others may write to counts only with its sticky bit, which keeps them
// from taking over names they do not own, and a group may write only when it holds no other
// account. A folder searched for programs counts only when no other account may write to it,
// sticky or not: what others put there would be found. A script's interpreter is held to the
// same rule, and so is the program "env" looks up for one, with every folder it searches before
// finding it; a line that has "env" take options or settings other than "-S" and a plain name
// is not run. Nobody but root and the account can then swap what runs between the look and the
// start. Safe on any thread.
class ProgramTrust {
public:
    // Why `program` (an absolute path) must not run as the account `uid`; nothing when it may.
    // A script that starts its interpreter through "env" has it looked up on `searchPath`, the
    // PATH the program runs with.
    static std::optional<QString> refusal(const QString& program, uid_t uid, const QString& searchPath);

    // The folders of `searchPath` (a PATH) that are trusted for `uid` to search for programs, in
    // order: relative ones, those another account controls and those it may write to are left
    // out.
    static QString trustedSearchPath(const QString& searchPath, uid_t uid);

    // The first executable file named `name` in the folders of `searchPath`; nothing when none.
    static std::optional<QString> find(const QString& name, const QString& searchPath);
};

} // namespace zuvo
