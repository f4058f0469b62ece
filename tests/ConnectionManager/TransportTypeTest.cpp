#include "ConnectionManager/TransportType.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// The profile names transports as the wire does; every transport is allowed or forbidden under
// its own name.
TEST(TransportType, EachTransportIsTheProfilesConnectionTypeOfTheSameName)
{
    for (const TransportType transport : kAllTransportTypes)
        EXPECT_EQ(enumToString(connectionTypeOf(transport)), enumToString(transport));
}

} // namespace
} // namespace zuvo
