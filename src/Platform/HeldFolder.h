#pragma once

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>

#include <sys/types.h>

namespace zuvo {

// A folder held open by its descriptor. What is made, written and removed in it goes through
// that descriptor, never through the folder's path again: a folder removed meanwhile is not made
// again, and nothing lands in another folder that has taken its name since. Once the folder is
// gone, or the gate it was opened through has closed, all of that fails and says so. Safe to use
// from several threads at once.
class HeldFolder {
public:
    // What a folder and those opened below it pass for each operation; once closed, every one
    // of them fails as if the folder were gone.
    class Gate {
    public:
        // Lets no operation start any more and waits up to `limit` for those under way.
        void close(std::chrono::milliseconds limit);
        bool isClosed() const { return m_closed.load(); }
        // Held while one operation is under way.
        std::shared_lock<std::shared_timed_mutex> enter() { return std::shared_lock(m_underWay); }

    private:
        std::shared_timed_mutex m_underWay;
        std::atomic<bool> m_closed{false};
    };

    // No folder.
    HeldFolder() = default;
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // The folder at `path`, reached through it as the system does.
    static HeldFolder open(const QString& path);
    // The folder open as `fd`, which it takes, known as `path`, its operations passing `gate`.
    static HeldFolder adopt(int fd, QString path, std::shared_ptr<Gate> gate);
    // No folder, and why.
    static HeldFolder failed(QString error);

    bool isValid() const { return m_fd >= 0; }
    // The path it had when opened; empty without a folder.
    const QString& path() const { return m_path; }
    // Why there is no folder.
    const QString& error() const { return m_error; }
    // `name` in the folder as a path, for what only takes paths.
    QString filePath(const QString& name) const;
    // It was removed, or its gate closed, since it was opened; true without a folder.
    bool isGone() const;

    // The folder `name` in this one, made with `mode` when missing; a link there is no folder.
    HeldFolder folder(const QString& name, mode_t mode = 0700) const;
    // A new folder of mode 0700: `prefix` and six letters or digits drawn at random.
    HeldFolder newFolder(const QString& prefix) const;
    // Writes the file `name` whole, as AtomicFile::write does.
    bool write(const QString& name, QByteArrayView data, mode_t newFileMode = 0644, QString* error = nullptr) const;
    // Removes `name` with everything below it, following no link; true when it is gone.
    bool remove(const QString& name) const;

private:
    // Why an operation on `name` that failed with the current errno failed.
    QString failure(const QString& what, const QString& name) const;

    int m_fd = -1;
    QString m_path;
    QString m_error;
    std::shared_ptr<Gate> m_gate;
};

} // namespace zuvo
