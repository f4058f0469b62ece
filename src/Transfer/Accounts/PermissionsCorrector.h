#pragma once

#include "Helpers/HelperInstaller.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace zuvo {

// Makes the destination account the owner of the files a transfer wrote into its home: through
// the privileged helper in batches when it answers, else by changing ownership directly (which
// works only when the application may). One per process, on the main thread. Failures are kept
// in errors() and logged; nothing is reported to the caller.
class PermissionsCorrector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(qint64 filesProcessed READ filesProcessed NOTIFY filesProcessedChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)

public:
    // One failure of the latest correction: the failing path, a batch label such as
    // "batch 500..1000", or empty.
    struct Failure {
        QString path;
        QString error;

        bool operator==(const Failure&) const = default;
    };

    static constexpr qsizetype kBatchSize = 500;
    static constexpr std::chrono::seconds kBatchTimeout{30};

    explicit PermissionsCorrector(HelperInstaller& helper = HelperInstaller::shared(), QObject* parent = nullptr);

    bool isRunning() const { return m_isRunning; }
    qint64 filesProcessed() const { return m_filesProcessed; }
    qint64 totalFiles() const { return m_totalFiles; }
    const QList<Failure>& errors() const { return m_errors; }

    // Gives `ownerUsername` every path that lies inside `homeFolder`. Tilde paths are placed
    // by the rule for received paths against that home; absolute paths count only when they
    // lie inside it by whole components. Never fails.
    QCoro::Task<> correctOwnership(QString homeFolder, QString ownerUsername, QStringList transferredPaths);

Q_SIGNALS:
    void runningChanged();
    void filesProcessedChanged();
    void totalFilesChanged();
    void errorsChanged();

private:
    QCoro::Task<> correctViaHelper(QStringList paths, QString username);
    void correctDirect(const QString& homeFolder, const QStringList& paths, const QString& username);
    void setRunning(bool running);
    void setFilesProcessed(qint64 count);
    void addError(QString path, QString error);

    HelperInstaller& m_helper;
    bool m_isRunning = false;
    qint64 m_filesProcessed = 0;
    qint64 m_totalFiles = 0;
    QList<Failure> m_errors;
};

} // namespace zuvo
