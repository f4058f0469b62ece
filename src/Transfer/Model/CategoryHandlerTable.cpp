/*
 * Maps category identifiers to handlers and display names. Lookups that miss fall back to a plain
 * lister or to the identifier itself.
 */
#include "Transfer/Model/CategoryHandlerTable.h"

#include <utility>

namespace zuvo {

namespace {

// A category without a handler of its own is listed by the protocol's shared walk.
class PlainListing final : public CategoryTransferHandler {
public:
    explicit PlainListing(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }
    QString categoryID() const override { return m_categoryID; }

private:
    QString m_categoryID;
};

} // namespace

void CategoryHandlerTable::add(std::shared_ptr<const CategoryTransferHandler> handler)
{
    // A null handler is ignored.
    if (!handler)
        return;
    // The key comes from the handler, so a later handler with the same identifier replaces the
    // earlier one.
    const QString categoryID = handler->categoryID();
    m_handlers[categoryID] = std::move(handler);
}

void CategoryHandlerTable::setDisplayName(const QString& categoryID, const QString& name)
{
    m_names[categoryID] = name;
}

std::shared_ptr<const CategoryTransferHandler> CategoryHandlerTable::find(const QString& categoryID) const
{
    const auto found = m_handlers.find(categoryID);
    return found == m_handlers.end() ? nullptr : found->second;
}

std::shared_ptr<const CategoryTransferHandler> CategoryHandlerTable::listerOf(const QString& categoryID) const
{
    if (std::shared_ptr<const CategoryTransferHandler> handler = find(categoryID))
        return handler;
    // A fresh lister is made on each call and is not stored in the table.
    return std::make_shared<PlainListing>(categoryID);
}

QString CategoryHandlerTable::displayName(const QString& categoryID) const
{
    const auto found = m_names.find(categoryID);
    // A category without a name is shown by its identifier.
    return found == m_names.end() ? categoryID : found->second;
}

} // namespace zuvo
