/*
 * Maps each reason a chosen folder is refused to the sentence shown to the user; a value outside
 * both named cases gives an empty text.
 */
#include "DataCategories/CustomFolderError.h"

namespace zuvo {

QString describe(CustomFolderError error)
{
    switch (error) {
    case CustomFolderError::notAFolder:
        return QStringLiteral("The chosen item is not a folder.");
    case CustomFolderError::outsideHome:
        return QStringLiteral("Only folders inside your home folder can be added.");
    }
    return {};
}

} // namespace zuvo
