// Built as the end-to-end tests build the program (see ProgramProfile.h).
#include "Program/ProgramProfile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Checks that this test build reads its managed-preferences profile from the file the test
// variable names, and otherwise from the default system path.
TEST(ProgramProfileOverride, TheTestBuildReadsTheProfileTheEnvironmentNames)
{
    const test::TempDir dir;
    const QString profile = dir.write(QStringLiteral("com.zuvo.config.plist"), "<plist><dict/></plist>");
    {
        const test::ScopedEnv named(kTestProfileVariable, QFile::encodeName(profile));
        EXPECT_EQ(programManagedPreferences().path(), profile);
    }
    // The inner scope has ended, so the named value is gone; set to an empty value, the variable
    // must still lead to the default path.
    const test::ScopedEnv empty(kTestProfileVariable, QByteArray());
    EXPECT_EQ(programManagedPreferences().path(), QString::fromLatin1(ManagedPreferences::kDefaultPath));
}

} // namespace
} // namespace zuvo
