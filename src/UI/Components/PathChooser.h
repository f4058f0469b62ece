#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace zuvo {

// Asks the user for a path without blocking the event loop: a file dialog that holds its window
// while it is up, as a sheet does. A screen holds one and can be given another that answers in
// the dialog's place, as tests do.
class PathChooser {
public:
    struct Request {
        enum class Kind {
            // An existing folder to open.
            folder,
            // A file to save, which may exist already.
            saveFile,
        };
        Kind kind = Kind::folder;
        QString title;
        // The folder the dialog opens in.
        QString folder;
        // The file name offered when saving.
        QString proposedName;
        // Such as "JSON (*.json)"; none: every file.
        QStringList nameFilters;
        QString defaultSuffix;
    };
    // The chosen path, or nothing when the user cancelled.
    using Done = std::function<void(std::optional<QString> path)>;
    using Ask = std::function<void(QWidget* parent, const Request& request, Done done)>;

    // The file dialog.
    PathChooser();
    explicit PathChooser(Ask ask);

    // `done` is called once, after the dialog has closed.
    void choose(QWidget* parent, const Request& request, Done done) const;

private:
    Ask m_ask;
};

} // namespace zuvo
