#pragma once

#include <QWidget>

namespace zuvo {

class PairingController;

// The role step: this machine sends (the source, which then advertises itself with a new code)
// or receives (the destination, which then looks for sources).
class RoleSelectionView : public QWidget {
    Q_OBJECT

public:
    explicit RoleSelectionView(PairingController& pairing, QWidget* parent = nullptr);
};

} // namespace zuvo
