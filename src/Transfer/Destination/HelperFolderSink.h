#pragma once

#include "Transfer/Destination/FolderSink.h"
#include "Transfer/LifetimeGuard.h"

namespace zuvo {

class HelperInstaller;
class ReceivedFiles;

// Folders of another account, made and finished through the privileged helper, each the
// account's as it is made.
class HelperFolderSink final : public FolderSink {
public:
    // `files`: those of another account, written through the helper.
    explicit HelperFolderSink(ReceivedFiles& files);

    QCoro::Task<Made> make(std::vector<Folder> folders) override;
    QCoro::Task<std::map<QString, FolderState>> lookAt(std::vector<Folder> folders) override;
    // A time the helper cannot set is no problem: the folder keeps the one it has.
    QCoro::Task<Problems> finish(std::vector<Folder> folders) override;
    // The time placing changed is given back where the helper may set it, and a mode it opened
    // while it is still what placing gave.
    QCoro::Task<Problems> giveBack(std::vector<std::pair<Folder, FolderState>> folders) override;

private:
    // Whether a folder that was there with `mode` is opened for placing: the helper places as
    // the account, which must be able to write in it.
    static bool opensForPlacing(quint16 mode);
    static std::vector<Folder> foldersOf(const std::vector<std::pair<Folder, FolderState>>& folders);

    ReceivedFiles& m_files;
    HelperInstaller& m_helper;
    const QString m_owner;
    LifetimeGuard::Token m_alive;
};

} // namespace zuvo
