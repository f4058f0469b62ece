#pragma once

#include "Transfer/Wire/TransferConnection.h"

#include <QCoroTask>

#include <memory>

namespace zuvo::test {

// Forwards every frame from one connection to another, unchanged, until either end closes;
// then closes both. A machine in the middle of two connections does exactly this.
QCoro::Task<> relayFrames(std::shared_ptr<TransferConnection> from, std::shared_ptr<TransferConnection> to);

} // namespace zuvo::test
