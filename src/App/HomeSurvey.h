#pragma once

#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "DataCategories/Preflight/StagedPrefSummary.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zuvo {

class PreFlightScanner;

// What the choice of what moves learns of this home, and what is done with it: the categories
// and how large they are, which applications keep data here, which developer tools are installed
// and which folders the user files can take; where its entries lie, to show them; the manifest
// of what moves and its review. Read, measured and scanned in the background in a migration;
// made up in a demonstration, where nothing of this machine's home is read, shown or written.
// Each result lands in its service (the category manager, the compatibility list, the
// developer-tools detector and plan, the home-folder scanner) or is returned.
class HomeSurvey {
public:
    virtual ~HomeSurvey() = default;

    // Where the home is on this disk; nothing for a made-up one, from which nothing is added,
    // into which nothing is exported and in which nothing is opened.
    virtual std::optional<QString> place() const = 0;
    // Loads the profile's catalogue of categories, the user files at this home's user folders.
    virtual void loadCategories() = 0;
    // Sizes the categories of the list.
    virtual void measureCategories() = 0;
    // Lists the applications with data here and whether they are installed.
    virtual void listApplications() = 0;
    // Finds the developer tools and builds the plan of what of them moves; the task ends with
    // the plan built, and runs on by itself when it is not awaited.
    virtual QCoro::Task<> scanDeveloperTools() = 0;
    // Lists the home's folders for the user files, unless they are listed or being listed.
    virtual void listHomeFolders() = 0;
    // Where an entry of this name lies in the home: the name itself, else the name with a
    // leading dot; a link counts, whether or not its target exists. Nothing when neither is there.
    virtual std::optional<QString> entryNamed(const QString& name) const = 0;
    // Where a tilde path of the home that moves lies, when something is there.
    virtual std::optional<QString> existingPath(const QString& tildePath) const = 0;
    // Shows a path in the desktop's file manager: a folder opens itself; a file, or a path where
    // nothing exists, opens the folder that holds it.
    virtual void reveal(const QString& path) const = 0;
    // The manifest of `request`, with what its listing found.
    virtual QCoro::Task<BuiltManifest> buildManifest(ManifestRequest request) = 0;
    // The review of what `built` moves, with the staged bundles and the applications' names it
    // lists, scanned by `scanner`.
    virtual QCoro::Task<PreFlightReport> review(std::shared_ptr<PreFlightScanner> scanner, BuiltManifest built,
                                                QList<StagedPrefSummary> staged, QStringList applicationNames) = 0;
};

} // namespace zuvo
