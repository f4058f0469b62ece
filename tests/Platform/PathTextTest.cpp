/*
 * Checks PathText helpers. expandTilde expands only the running user's "~" forms, and
 * lastComponent returns the text after the final slash. readable turns raw path bytes into text
 * that cannot be confused between two paths, and tildePath shortens a path under a home folder to
 * a "~" form.
 */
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
    // A trailing slash gives an empty last component.
    EXPECT_EQ(PathText::lastComponent("~/folder/"), "");
}

// A path that is all UTF-8 reads as it is; in one that is not, each byte outside a character is
// written out, and a backslash doubled, so that no two paths read alike.
TEST(PathText, APathThatIsNotAllTextReadsWithItsStrayBytesWrittenOut)
{
    const struct {
        QByteArray path;
        QString readable;
    } cases[] = {
        {"/home/ann/caf\xc3\xa9 \\ x.txt", QStringLiteral("/home/ann/caf\u00E9 \\ x.txt")},
        {"/home/ann/caf\xe9.txt", QStringLiteral("/home/ann/caf\\xE9.txt")},
        {"/home/ann/caf\xe8.txt", QStringLiteral("/home/ann/caf\\xE8.txt")},
        {"/a\\xE9/\xff\xc3\xa9", QStringLiteral("/a\\\\xE9/\\xFF\u00E9")},
        {"cut \xc3", QStringLiteral("cut \\xC3")},
        {"\xed\xa0\x80 surrogate", QStringLiteral("\\xED\\xA0\\x80 surrogate")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathText::readable(c.path), c.readable) << c.path.toStdString();
}

TEST(PathText, OnlyAWholeLeadingHomeBecomesTilde)
{
    // A trailing slash on the home is ignored. "anne" is not under "ann", and a home in the middle
    // of a path is not replaced. An empty home or "/" leaves the path unchanged.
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
