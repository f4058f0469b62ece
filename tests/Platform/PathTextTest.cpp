#include "Platform/PathText.h"

#include <QDir>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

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

TEST(PathText, OnlyAWholeLeadingHomeBecomesTilde)
{
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"/home/ann/.zshrc", "/home/ann", "~/.zshrc"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/.zshrc", "/home/ann/", "~/.zshrc"},
        {"/home/anne/.zshrc", "/home/ann", "/home/anne/.zshrc"},
        {"/backup/home/ann/.zshrc", "/home/ann", "/backup/home/ann/.zshrc"},
        {"/home/ann/x", "", "/home/ann/x"},
        {"/home/ann/x", "/", "/home/ann/x"},
    };
    for (const auto& [path, home, expected] : cases)
        EXPECT_EQ(PathText::tildePath(QString::fromLatin1(path), QString::fromLatin1(home)), QString::fromLatin1(expected))
            << path << " in " << home;
}

} // namespace
} // namespace zuvo
