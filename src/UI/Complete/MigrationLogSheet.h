#pragma once

#include "UI/Components/Sheet.h"

class QVBoxLayout;

namespace zuvo {

class TransferController;

// The record of the migration just finished, over the completion screen: its identifier, both
// machines, start and end, status, connection and one line per category with its size and
// result. Read-only, its values selectable; follows the record as it changes.
class MigrationLogSheet : public Sheet {
    Q_OBJECT

public:
    // The entries scroll beyond this height.
    static constexpr int kMaxLogHeight = 350;

    explicit MigrationLogSheet(TransferController& transfer, QWidget* parent = nullptr);

private:
    void refresh();

    TransferController& m_transfer;
    QVBoxLayout* m_content;
    QWidget* m_body = nullptr;
};

} // namespace zuvo
