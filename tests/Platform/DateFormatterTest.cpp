/*
 * Tests that DateFormatter's numeric date, date-time and file-name stamp follow each locale's
 * field order with four-digit years, and that the stamp uses the default locale when none is
 * given.
 */
#include "Platform/DateFormatter.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(DateFormatter, NumericDatesHaveFourDigitYearsInEveryLocale)
{
    const QDateTime afternoon(QDate(2026, 12, 13), QTime(15, 4, 59));
    struct Case {
        QLocale locale;
        const char* date;
        const char* dateTime;
        const char* stamp;
    };
    // The stamp turns slashes into hyphens but keeps de_DE's dots; the time follows the locale's
    // clock, 12-hour only for en_US.
    const std::vector<Case> cases = {
        {QLocale::c(), "12/13/2026", "12/13/2026, 15:04", "12-13-2026"},
        {QLocale(QStringLiteral("en_US")), "12/13/2026", "12/13/2026, 3:04 PM", "12-13-2026"},
        {QLocale(QStringLiteral("de_DE")), "13.12.2026", "13.12.2026, 15:04", "13.12.2026"},
        {QLocale(QStringLiteral("ja_JP")), "2026/12/13", "2026/12/13, 15:04", "2026-12-13"},
    };
    for (const auto& c : cases) {
        const std::string name = c.locale.name().toStdString();
        EXPECT_EQ(DateFormatter::numericDate(afternoon.date(), c.locale), QString::fromUtf8(c.date)) << name;
        EXPECT_EQ(DateFormatter::numericDateTime(afternoon, c.locale), QString::fromUtf8(c.dateTime)) << name;
        EXPECT_EQ(DateFormatter::fileNameStamp(afternoon.date(), c.locale), QString::fromUtf8(c.stamp)) << name;
    }
}

TEST(DateFormatter, DefaultsToTheDefaultLocale)
{
    const QLocale saved;
    // The C locale makes the expected text the same on any machine; EXPECT does not return early,
    // so the saved default is always restored.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(DateFormatter::fileNameStamp(QDate(2026, 1, 5)), QStringLiteral("01-05-2026"));
    QLocale::setDefault(saved);
}

} // namespace
} // namespace zuvo
