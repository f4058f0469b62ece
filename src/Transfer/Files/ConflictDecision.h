#pragma once

#include <QString>

namespace zuvo {

// The destination's decision for one file that may already exist: write it, or leave the
// existing file and say why. A file that proceeds is put in place without replacing anything
// unless the decision was to replace; what is found there then is decided again.
struct ConflictDecision {
    enum class Action {
        proceed,
        skip,
    };

    Action action = Action::proceed;
    // Why the file is skipped; empty when it proceeds.
    QString reason;
    // It proceeds over a file that exists: once in place, it replaced that one.
    bool replacesExisting = false;
    // It proceeds though whether a file is at its target could not be told.
    bool existenceUnknown = false;
    // It is skipped, and what is there looks like a copy of the source's file (the same size and
    // modification time): keeping it leaves nothing of the source's behind.
    bool keepsCopy = false;

    static ConflictDecision proceed() { return {}; }
    static ConflictDecision replace() { return {Action::proceed, {}, true}; }
    static ConflictDecision unchecked() { return {Action::proceed, {}, false, true}; }
    static ConflictDecision skip(QString reason) { return {Action::skip, std::move(reason)}; }

    bool shouldProceed() const { return action == Action::proceed; }

    bool operator==(const ConflictDecision&) const = default;
};

} // namespace zuvo
