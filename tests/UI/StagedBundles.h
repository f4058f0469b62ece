#pragma once

#include "App/AppState.h"

#include <QDir>
#include <QFile>

#include <chrono>

namespace zuvo::test {

// Stages a bundle of `files` (name to content, under ~/Library/Preferences) in the application
// state's own store, as the destination does with received preferences, and lists the store
// again.
inline StagedPrefBundle stageBundle(AppState& state, const QString& key, const QString& name,
                                    const QList<std::pair<QString, QByteArray>>& files,
                                    std::chrono::seconds window = std::chrono::hours(24 * 7), bool fromMDM = false)
{
    QList<PrefStager::StageInput> inputs;
    const QString folder = state.homeFolder() + QStringLiteral("/Library/Preferences");
    QDir().mkpath(folder);
    for (const auto& [file, content] : files) {
        QFile out(folder + QLatin1Char('/') + file);
        out.open(QIODevice::WriteOnly);
        out.write(content);
        out.close();
        inputs.append({out.fileName(), QStringLiteral("~/Library/Preferences/") + file, quint64(content.size()), 0600});
    }
    StagedPrefService& service = state.stagedPrefService();
    StagedPrefBundle bundle = service.stager().stage(key, name, {key}, inputs, window, fromMDM);
    service.setStaged(service.stager().listStaged());
    return bundle;
}

} // namespace zuvo::test
