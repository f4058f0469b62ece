/*
 * Checks PathPrefix. contains normalises both paths and then tests whether the folder is a
 * whole-component prefix of the path. containsStrictly also excludes the folder itself.
 * endsComponentAt tells whether a position in free text ends a path component.
 */
#include "Platform/PathPrefix.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(PathPrefix, ContainsComparesWholeComponentsOfNormalisedPaths)
{
    struct Case {
        const char* folder;
        const char* path;
        bool contains;
    };
    // Paths are normalised before comparing, so a doubled slash, "." and ".." are resolved.
    // "/home/ann/../bob" therefore falls outside. A match must end at a component boundary, so
    // "anne" is not inside "ann". An empty folder or path never matches, and "/" contains any
    // absolute path.
    const std::vector<Case> cases{
        {"/home/ann", "/home/ann", true},
        {"/home/ann", "/home/ann/", true},
        {"/home/ann/", "/home/ann/x", true},
        {"/home/ann", "/home/ann/a/b", true},
        {"/home/ann", "/home//ann/./a", true},
        {"/home/ann", "/home/anne", false},
        {"/home/ann", "/home/anne/x", false},
        {"/home/ann", "/home/ann/../bob", false},
        {"/home/ann", "/home/ann/../../etc", false},
        {"/home/ann", "/home", false},
        {"/", "/etc", true},
        {"", "/etc", false},
        {"/home/ann", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathPrefix::contains(QString::fromUtf8(c.folder), QString::fromUtf8(c.path)), c.contains)
            << c.folder << " " << c.path;
    }
    // A trailing slash does not make the folder itself count as strictly inside. A trailing slash
    // on the folder, though, still contains its children.
    EXPECT_FALSE(PathPrefix::containsStrictly(QStringLiteral("/home/ann"), QStringLiteral("/home/ann/")));
    EXPECT_TRUE(PathPrefix::containsStrictly(QStringLiteral("/home/"), QStringLiteral("/home/ann")));
}

TEST(PathPrefix, ComponentEnds)
{
    const QString text = QStringLiteral("/a/ann/x /a/ann\"/a/ann:/a/ann;/a/ann=/a/anne/a/ann");
    std::vector<bool> ends;
    // Visits each occurrence of "/a/ann", and at + 6 is the index just past those six characters.
    // A space, quote, colon, semicolon, equals sign and the end of the text all count as ends, but
    // the "e" of "anne" does not.
    for (qsizetype at = text.indexOf(QLatin1String("/a/ann")); at >= 0; at = text.indexOf(QLatin1String("/a/ann"), at + 1))
        ends.push_back(PathPrefix::endsComponentAt(text, at + 6));
    EXPECT_EQ(ends, (std::vector<bool>{true, true, true, true, true, false, true}));
}

} // namespace
} // namespace zuvo
