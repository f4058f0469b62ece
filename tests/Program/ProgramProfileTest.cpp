/*
 * Checks that the shipped program ignores the test profile variable: even when it names a real
 * profile file, the managed preferences keep the default system path.
 */
#include "Program/ProgramProfile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(ProgramProfile, TheProgramReadsOnlyTheSystemsProfileWhateverTheEnvironmentSays)
{
    const test::TempDir dir;
    const QString profile = dir.write(QStringLiteral("com.zuvo.config.plist"), "<plist><dict/></plist>");
    const test::ScopedEnv named(kTestProfileVariable, QFile::encodeName(profile));
    EXPECT_EQ(programManagedPreferences().path(), QString::fromLatin1(ManagedPreferences::kDefaultPath));
}

} // namespace
} // namespace zuvo
