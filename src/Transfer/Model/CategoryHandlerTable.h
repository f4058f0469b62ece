#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

#include <QString>

#include <map>
#include <memory>

namespace zuvo {

// The data categories as a transfer engine knows them, filled by whoever builds the engine: the
// handler of each category that has one, and the name the progress shows for each category. A
// category without a handler is sent and received without handler checks or post-processing;
// one without a name is shown by its identifier.
class CategoryHandlerTable {
public:
    using Handlers = std::map<QString, std::shared_ptr<const CategoryTransferHandler>>;

    // Puts `handler` under its category identifier, replacing any handler there.
    void add(std::shared_ptr<const CategoryTransferHandler> handler);
    void setDisplayName(const QString& categoryID, const QString& name);

    const Handlers& handlers() const { return m_handlers; }
    // The handler of a category, or null.
    std::shared_ptr<const CategoryTransferHandler> find(const QString& categoryID) const;
    // What lists a category's files: its handler, or for a category without one a lister of
    // every file of its paths.
    std::shared_ptr<const CategoryTransferHandler> listerOf(const QString& categoryID) const;
    QString displayName(const QString& categoryID) const;

private:
    Handlers m_handlers;
    std::map<QString, QString> m_names;
};

} // namespace zuvo
