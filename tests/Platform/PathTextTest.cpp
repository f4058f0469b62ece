#include "Platform/PathText.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(PathText, ExpandsOnlyTheRunningUsersTildeForms)
{
    const QString home = QDir::homePath();
    const struct {
        QString path;
        QString expanded;
    } cases[] = {
        {"~", home},
        {"~/Documents/x", home + "/Documents/x"},
        {"~root/x", "~root/x"},
        {"/etc/~/x", "/etc/~/x"},
        {"relative", "relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::expandTilde(c.path), c.expanded) << c.path.toStdString();
}

TEST(PathText, TheLastComponentIsWhatFollowsTheLastSlash)
{
    EXPECT_EQ(PathText::lastComponent("~/Documents/report.pdf"), "report.pdf");
    EXPECT_EQ(PathText::lastComponent(".zshrc"), ".zshrc");
    EXPECT_EQ(PathText::lastComponent("~/folder/"), "");
}

} // namespace
} // namespace zuvo
