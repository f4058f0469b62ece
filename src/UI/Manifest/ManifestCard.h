#pragma once

#include "UI/Components/Card.h"

class QVBoxLayout;

namespace zuvo {

// A card below the categories whose content is drawn anew from the selection: an
// outlined panel that takes a fresh column in place of its old content on every refresh.
class ManifestCard : public Card {
    Q_OBJECT

protected:
    ManifestCard(const QString& name, QWidget* parent);

    // An empty column in place of the content drawn before.
    QVBoxLayout* replaceContent();

private:
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
};

} // namespace zuvo
