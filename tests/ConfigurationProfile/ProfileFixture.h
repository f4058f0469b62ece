#pragma once

#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "support/FakeClock.h"
#include "support/PlistFixture.h"
#include "support/TempDir.h"

#include <memory>
#include <unistd.h>

namespace zuvo::test {

// Builds a manager from a property-list body written to a fixture store.
class ProfileFixture {
public:
    std::unique_ptr<ConfigurationProfileManager> load(const QByteArray& body)
    {
        const QString path = dir.write(QStringLiteral("com.zuvo.config.plist"), plistDictionary(body), 0644);
        return std::make_unique<ConfigurationProfileManager>(ManagedPreferences(path, ::geteuid()), clock);
    }

    TempDir dir;
    FakeClock clock;
};

} // namespace zuvo::test
