#include "UI/Components/PathChooser.h"

#include "Platform/AppPaths.h"
#include "UI/Components/WindowHold.h"

#include <QFileDialog>
#include <QSettings>

#include <memory>
#include <utility>

namespace zuvo {

namespace {

// Qt's file dialog keeps the folders it visited in the settings every Qt program of the user
// shares (~/.config/QtProject.conf), which a migration moves with the person's own application
// data. This program's dialogs keep them in its own folder, which never moves; the program keeps
// no other settings of that kind.
void keepDialogSettingsInOwnFolder()
{
    static const bool kept = [] {
        const QString folder = AppPaths::applicationSupportFolder() + QStringLiteral("/dialogs");
        AppPaths::ensureFolder(folder);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        return true;
    }();
    Q_UNUSED(kept);
}

void askWithDialog(QWidget* parent, const PathChooser::Request& request, PathChooser::Done done)
{
    keepDialogSettingsInOwnFolder();
    auto* dialog = new QFileDialog(parent, request.title, request.folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    new WindowHold(*dialog);
    if (request.kind == PathChooser::Request::Kind::folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.nameFilters.isEmpty())
            dialog->setNameFilters(request.nameFilters);
        if (!request.defaultSuffix.isEmpty())
            dialog->setDefaultSuffix(request.defaultSuffix);
        if (!request.proposedName.isEmpty())
            dialog->selectFile(request.proposedName);
    }
    // Answered once: with the chosen file, or with nothing when the dialog closes without one.
    auto pending = std::make_shared<PathChooser::Done>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
        if (!*pending)
            return;
        const QStringList chosen = dialog->selectedFiles();
        const PathChooser::Done answer = std::exchange(*pending, nullptr);
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    // Not open(), which makes the dialog window-modal.
    dialog->show();
}

} // namespace

PathChooser::PathChooser()
    : m_ask(&askWithDialog)
{
}

PathChooser::PathChooser(Ask ask)
    : m_ask(std::move(ask))
{
}

void PathChooser::choose(QWidget* parent, const Request& request, Done done) const
{
    m_ask(parent, request, std::move(done));
}

} // namespace zuvo
