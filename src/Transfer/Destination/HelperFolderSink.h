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
    // A time the helper cannot set is no problem: the folder keeps the one it has.
    QCoro::Task<Problems> finish(std::vector<Folder> folders) override;
    // The helper writes as root, so it never opens a folder for writing: only the time placing
    // changed is given back, where the helper may set it.
    QCoro::Task<Problems> giveBack(std::vector<std::pair<Folder, FolderState>> folders) override;

private:
    ReceivedFiles& m_files;
    HelperInstaller& m_helper;
    const QString m_owner;
    LifetimeGuard::Token m_alive;
};

} // namespace zuvo
