#pragma once

#include "Transfer/Model/CategoryHandlerTable.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zuvo {

// The categories of a transfer engine as the application builds it: the handlers of the
// built-in categories and of the developer tools (the keychain's only with `sessionKey`, the
// transfer key of the pairing, which only the source has), and the display names of the
// catalogue. A destination receiving into `receivingHome` judges the applications whose data
// comes by what is installed for that home's account; without one, for the running user.
CategoryHandlerTable defaultCategoryHandlers(const std::optional<QByteArray>& sessionKey,
                                             const std::optional<QString>& receivingHome = std::nullopt);

// The handlers the source's manifest builder asks for the files of each built-in category:
// those of defaultCategoryHandlers(), the keychain's listing without the transfer key.
CategoryHandlerTable listingCategoryHandlers();

} // namespace zuvo
