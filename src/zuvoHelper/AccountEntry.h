#pragma once

#include "Platform/AsideRemoval.h"
#include "zuvoHelper/FileDescriptor.h"
#include "zuvoHelper/OwnerAccount.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace zuvo::helper {

// An entry inside a person's home that the helper changes for the account: reached from the
// home without following any link below it, of a kind the operation acts on, and whose owner
// allows the change. The helper's operations change entries only through it, and get one only
// from actOn, after its checks: no operation can leave the owner out.
//
// Failures carry the errno of the step that failed. Every change is made on the very entry that
// was checked, whatever has since happened to its name, except moving and removing, which the
// system does by name; an entry is removed only once it is moved aside and found to be the entry
// checked (AsideRemoval), so that what someone saved at its name meanwhile stays.
class AccountEntry {
public:
    // Whose the entry must be.
    enum class Claim {
        // The account's own already: one the helper made or gave to it. Anything else is refused
        // with EPERM.
        owned,
        // Anyone's, as the operation gives it to the account now; but never another account's
        // file linked into the home under a second name, which is refused with EMLINK.
        given,
    };

    // The kinds of entry an operation acts on, and how another kind is refused.
    enum class Kind {
        any,
        // Anything but a link, which is refused with ELOOP as opening it without following would.
        notLink,
        // A file whose content is written: ELOOP for a link, EISDIR for a folder, EINVAL else.
        writableFile,
        // A file moved or removed by name: EINVAL for anything else.
        file,
        fileOrFolder,
        // ELOOP for a link, ENOTDIR for anything else.
        folder,
    };

    // Changes the entry; 0, or the errno of what failed.
    using Act = std::function<int(const AccountEntry&)>;

    // Acts on the entry `name` of `folder`, a folder inside the account's home. `reached`, when
    // given, tells whether the entry was there to be checked: a failure is then a refusal or
    // the act's own.
    static int actOn(int folder, const QString& name, const OwnerAccount& account, Claim claim, Kind kind,
                     const Act& act, bool* reached = nullptr);
    // Acts on the entry `components` (at least one) below the account's home.
    static int actOn(const OwnerAccount& account, const QStringList& components, Claim claim, Kind kind,
                     const Act& act);
    // Acts on `created`, a regular file the helper has just made as `name` in `folder` and that
    // is nobody else's yet: on that very file, never on what its name may lead to by now.
    static int actOnCreated(int folder, const QString& name, FileDescriptor created, const OwnerAccount& account,
                            const Act& act);

    const struct stat& status() const { return m_status; }

    // The entry itself, never what it links to.
    bool giveToAccount() const;
    bool changeMode(mode_t mode) const;
    bool changeModificationTime(qint64 seconds, quint32 nanoseconds) const;
    // The content of a file: replaced as a whole, or written at an offset.
    bool replaceContent(const QByteArray& data) const;
    bool writeAt(const QByteArray& data, off_t offset) const;
    // A file cut to its first `length` bytes.
    bool cutTo(off_t length) const;
    // Up to `size` bytes of a file from `offset`; fewer at its end.
    bool readAt(off_t offset, qsizetype size, QByteArray& bytes) const;
    // A folder opened to list or to reach its entries.
    FileDescriptor openFolder() const;
    bool moveTo(int folder, const QString& name) const;
    // Moves only while nothing has the name there: fails with EEXIST when something has.
    bool moveToFree(int folder, const QString& name) const;
    // Removes the entry while it is the one checked and, when given, `expected` holds for it as
    // it is then, and no other program holds it; another entry found at its name is put back,
    // or kept aside when the name was taken again meanwhile. `options` as AsideRemoval takes them.
    AsideRemoval remove(const AsideRemoval::Expected& expected = {},
                        const AsideRemoval::Options& options = AsideRemoval::Options()) const;
    // Removes a folder by its name while it is empty, never what is in it: ENOTEMPTY (or EEXIST)
    // when something is.
    bool removeEmptyFolder() const;

private:
    AccountEntry(int folder, QByteArray name, FileDescriptor entry, const struct stat& status,
                 const OwnerAccount& account);

    // The entry opened anew for `flags`: a folder for O_DIRECTORY, a regular file otherwise, as
    // its status tells; anything else is not opened (ENOTDIR, ENXIO).
    FileDescriptor reopen(int flags) const;

    int m_folder;
    QByteArray m_name;
    FileDescriptor m_entry;
    struct stat m_status;
    const OwnerAccount& m_account;
};

} // namespace zuvo::helper
