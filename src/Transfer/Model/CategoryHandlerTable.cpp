#include "Transfer/Model/CategoryHandlerTable.h"

namespace zuvo {

void CategoryHandlerTable::add(std::shared_ptr<const CategoryTransferHandler> handler)
{
    if (!handler)
        return;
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

QString CategoryHandlerTable::displayName(const QString& categoryID) const
{
    const auto found = m_names.find(categoryID);
    return found == m_names.end() ? categoryID : found->second;
}

} // namespace zuvo
