#pragma once

#include "UI/Components/Sheet.h"

class QLabel;
class QScrollArea;

namespace zuvo {

class ModelRows;
class TransferController;
class SymbolIcon;
struct StagedPrefBundle;

// The preference bundles held back until their applications are installed, over the
// completion screen: the restore mode in force, one row per bundle with its files, size and
// expiry, changed in place when its bundle is, "Apply" (not once expired) and "Discard", and how
// to restore Homebrew's packages once Homebrew has been found. Each of its texts is reached by
// Tab (ReadingStop).
class StagedPrefsView : public Sheet {
    Q_OBJECT

public:
    explicit StagedPrefsView(TransferController& transfer, QWidget* parent = nullptr);

private:
    void refresh();
    QWidget* emptyState() const;
    QWidget* bundleRow(const StagedPrefBundle& bundle);
    void showBundle(QWidget* row, const StagedPrefBundle& bundle) const;

    TransferController& m_transfer;
    QLabel* m_modeLine;
    QWidget* m_empty = nullptr;
    QScrollArea* m_bundles = nullptr;
    ModelRows* m_bundleRows = nullptr;
    SymbolIcon* m_homebrewIcon;
    QLabel* m_homebrew;
    // The icon and the line about Homebrew, read as one.
    QWidget* m_homebrewLine = nullptr;
};

} // namespace zuvo
