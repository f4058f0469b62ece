#pragma once

#include "EngineeringTools/EngineeringToolsInventory.h"
#include "Platform/Clock.h"

#include <QString>

namespace zuvo {

// What one developer-tools inventory holds, for the user: a one-sentence summary and a
// Markdown document. A plain value built when a screen needs it; both texts are computed from
// its fields (and the document from the clock) and never fail. Numbers and sizes in the
// texts follow the shared byte, duration and date formatters in the default locale.
struct EngineeringAuditReport {
    EngineeringToolsInventory inventory;
    // The destination's processor architecture, such as "ARM64".
    QString destinationArchitecture;
    // "thunderbolt", "ethernet" or "wifi": sets the rate of the transfer-time estimates.
    QString connectionType;

    QString summary() const;
    // The two machines' processors are known and differ, so Homebrew is reinstalled.
    bool architectureMismatch() const;
    // The whole document, stamped with the clock's current local date and time.
    QString exportMarkdown(const Clock& clock = Clock::system()) const;

    // The time `bytes` take over `connectionType`, at least one minute: "2h 46m", "41m".
    static QString estimatedTransferTime(quint64 bytes, const QString& connectionType);
    // The processor a Homebrew installation's binaries are built for: "ARM64" or "x86-64".
    static QString homebrewArchitecture(const HomebrewInfo& homebrew);
};

} // namespace zuvo
