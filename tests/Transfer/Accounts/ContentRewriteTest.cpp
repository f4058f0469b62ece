#include "Transfer/Accounts/ContentRewrite.h"

#include "support/OpenWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {
namespace {

const QString kOldHome = QStringLiteral("/home/ann");

QList<PathRewriteRule> to(const char* newHome)
{
    return {{kOldHome, QString::fromUtf8(newHome)}, {kOldHome, QString::fromUtf8(newHome)}};
}

QByteArray sqliteHolding(const QByteArray& text)
{
    QByteArray page("SQLite format 3\0", 16);
    page += QByteArray(84, '\x01') + text + QByteArray(16, '\0');
    return page;
}

struct Case {
    const char* name;
    // Where the file was received, and what it holds.
    const char* relativePath;
    QByteArray content;
    // What it holds after the rewrite; the same when it was left alone.
    QByteArray expected;
    // The start of the reason it names the old home but was left as it was.
    const char* notRewritten = nullptr;
};

// The same text in UTF-16, with a byte-order mark or without.
QByteArray utf16(const char* text, bool bigEndian, bool mark)
{
    QByteArray bytes;
    if (mark)
        bytes += bigEndian ? "\xfe\xff" : "\xff\xfe";
    for (const char c : QByteArray(text)) {
        bytes += bigEndian ? QByteArray(1, '\0') + c : c + QByteArray(1, '\0');
    }
    return bytes;
}

// A modification time long past, and an extended attribute, that a rewritten file keeps.
const timespec kModified{981'173'106, 123'456'789};
const char* const kAttribute = "user.zuvo.test";

void check(const std::vector<Case>& cases, const QList<PathRewriteRule>& rules)
{
    test::TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.write(QString::fromUtf8(c.name), c.content, 0640);
        const QByteArray name = QFile::encodeName(path);
        const timespec times[2]{kModified, kModified};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
        // A file system without extended attributes has none to keep.
        const bool attributes = ::setxattr(name.constData(), kAttribute, "kept", 4, 0) == 0;
        const ContentRewrite::Result result = ContentRewrite::rewrite(path, QString::fromUtf8(c.relativePath), rules);
        EXPECT_EQ(dir.read(QString::fromUtf8(c.name)), c.expected) << c.name;
        EXPECT_EQ(result.rewrites.isEmpty(), c.content == c.expected) << c.name;
        if (c.notRewritten) {
            ASSERT_TRUE(result.notRewritten) << c.name;
            EXPECT_TRUE(result.notRewritten->startsWith(QString::fromUtf8(c.notRewritten)))
                << c.name << ": " << result.notRewritten->toStdString();
        } else {
            EXPECT_FALSE(result.notRewritten)
                << c.name << ": " << result.notRewritten.value_or(QString()).toStdString();
        }
        struct stat status {};
        ASSERT_EQ(::stat(name.constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u) << c.name << ": a rewritten file keeps its mode";
        EXPECT_EQ(status.st_mtim.tv_sec, kModified.tv_sec) << c.name << ": and its modification time";
        EXPECT_EQ(status.st_mtim.tv_nsec, kModified.tv_nsec) << c.name;
        if (attributes) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(name.constData(), kAttribute, value, sizeof value), 4) << c.name;
            EXPECT_STREQ(value, "kept") << c.name << ": and its extended attributes";
        }

        // The contents alone, as for a file another process writes, come out the same, and
        // every piece of them tells whether they name the old home.
        const ContentRewrite::Rewritten contents =
            ContentRewrite::rewriteContents(c.content, path, QString::fromUtf8(c.relativePath), rules);
        EXPECT_EQ(contents.result, result) << c.name;
        EXPECT_EQ(contents.bytes.value_or(c.content), c.expected) << c.name;
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), c.content.size()}) {
            ContentRewrite::Search search(rules);
            for (qsizetype at = 0; at < c.content.size(); at += piece)
                search.feed(QByteArrayView(c.content).sliced(at, std::min(piece, c.content.size() - at)));
            EXPECT_EQ(search.found(), c.content != c.expected || c.notRewritten)
                << c.name << ", in pieces of " << piece;
        }
    }
}

TEST(ContentRewrite, AHomeOfAnotherLengthIsWrittenOnlyIntoFormatsThatCountNoLengths)
{
    const QByteArray serialised = R"(a:1:{s:4:"path";s:9:"/home/ann";})";
    const QByteArray bencoded = "d9:save_path19:/home/ann/Downloadse";
    const QByteArray database = sqliteHolding("/home/ann/Music/a.ogg");
    const std::vector<Case> cases{
        {"key file", "~/.config/app/settings.ini", "[paths]\nlibrary=/home/ann/Music\n",
         "[paths]\nlibrary=/home/annabel/Music\n"},
        {"ssh configuration", "~/.ssh/config", "Host *\n  IdentityFile /home/ann/.ssh/id_ed25519\n",
         "Host *\n  IdentityFile /home/annabel/.ssh/id_ed25519\n"},
        {"git configuration", "~/.config/git/config", "[core]\n\thooksPath = /home/ann/hooks\n",
         "[core]\n\thooksPath = /home/annabel/hooks\n"},
        {"recently used", "~/.local/share/recently-used.xbel", "<bookmark href=\"file:///home/ann/a.txt\"/>\n",
         "<bookmark href=\"file:///home/annabel/a.txt\"/>\n"},
        {"escaped JSON", "~/.config/Code/User/settings.json", R"({"p":"\/home\/ann\/x","q":"/home/anne"})",
         R"({"p":"\/home\/annabel\/x","q":"/home/anne"})"},
        {"shell start-up", "~/.bashrc", "export PATH=\"$PATH:/home/ann/bin\"\n",
         "export PATH=\"$PATH:/home/annabel/bin\"\n"},
        {"serialised", "~/.local/share/app/options", serialised, serialised, "Serialised data"},
        {"bencoded", "~/.local/share/torrents/a.fastresume", bencoded, bencoded, "Bencoded data"},
        {"database", "~/.local/share/player/library.db", database, database, "A database"},
        {"text of unknown form", "~/.local/share/app/state", "last=/home/ann/x\n", "last=/home/ann/x\n",
         "Not a format known to be plain text"},
        {"binary", "~/.config/app/cache.bin", QByteArray("\x01\x02/home/ann/x\0", 14),
         QByteArray("\x01\x02/home/ann/x\0", 14), "Binary data"},
        {"known text that is not UTF-8", "~/.config/app/notes.txt", "caf\xe9 /home/ann/x\n", "caf\xe9 /home/ann/x\n",
         "Not UTF-8 text"},
        {"no old home", "~/.local/share/app/other.db", sqliteHolding("/home/anne/x"), sqliteHolding("/home/anne/x")},
    };
    check(cases, to("/home/annabel"));
}

// The bytes tell the form before the name: serialised, bencoded and UTF-16 files are left as
// they are whatever they are called, and named as left when they name the old home in any of
// the encodings the program reads.
TEST(ContentRewrite, TheBytesTellTheFormBeforeTheName)
{
    const QByteArray serialised = R"(a:1:{s:4:"path";s:9:"/home/ann";})";
    const QByteArray session = R"(user|a:1:{s:4:"home";s:13:"/home/ann/src";})";
    const QByteArray pickle("\x80\x04\x95\x11\x00\x00\x00\x00\x00\x00\x00\x8c\x0b/home/ann/x\x94.", 26);
    const QByteArray bencoded =
        "d9:save_path19:/home/ann/Downloads6:pieces4:" + QByteArray("\x01\x00\xfe\xff", 4) + "e";
    const QByteArray utf16Ini = utf16("[paths]\r\nlibrary=/home/ann/Music\r\n", false, true);
    const QByteArray utf16Notes = utf16("see /home/ann/x\n", true, false);
    const QByteArray utf16Other = utf16("see /home/anne/x\n", false, true);
    const std::vector<Case> cases{
        {"serialised called .txt", "~/.local/share/app/options.txt", serialised, serialised, "Serialised data"},
        {"a serialised session called .list", "~/.local/share/app/sessions.list", session, session,
         "Serialised data"},
        {"a pickle called .json", "~/.cache/app/state.json", pickle, pickle, "Serialised data"},
        {"bencoded called .conf", "~/.config/torrents/resume.conf", bencoded, bencoded, "Bencoded data"},
        {"UTF-16 with a byte-order mark", "~/.config/app/settings.ini", utf16Ini, utf16Ini, "UTF-16 text"},
        {"UTF-16 without one", "~/.config/app/notes.txt", utf16Notes, utf16Notes, "UTF-16 text"},
        {"UTF-16 that names another home", "~/.config/app/other.ini", utf16Other, utf16Other},
        // Text that merely starts as those forms might is text.
        {"text that starts like a list", "~/.config/app/app.conf", "level=/home/ann/x\n", "level=/home/annabel/x\n"},
        {"text that starts like a value", "~/.config/app/notes.txt", "i: /home/ann;\n", "i: /home/annabel;\n"},
    };
    check(cases, to("/home/annabel"));
}

// A path after "host:" or "user@host:" is another computer's: it is neither rewritten nor the
// reason to name a file; a list of folders is no host. Nor does a match inside a longer path
// name a file, wherever the pieces in which a large file is searched happen to cut it.
TEST(ContentRewrite, OnlyPathsOfThisComputerAreRewrittenOrNamed)
{
    const QByteArray longLine = "last=/srv/" + QByteArray(900, 'a') + "/old/home/ann/" + QByteArray(900, 'b') + "\n";
    const std::vector<Case> cases{
        {"git configuration", "~/.gitconfig",
         "[remote \"nas\"]\n\turl = ann@nas:/home/ann/p.git\n[core]\n\thooksPath = /home/ann/hooks\n",
         "[remote \"nas\"]\n\turl = ann@nas:/home/ann/p.git\n[core]\n\thooksPath = /home/annabel/hooks\n"},
        {"shell start-up", "~/.bashrc",
         "rsync -a /home/ann/ nas.local:/home/ann/\nexport CLASSPATH=.:/home/ann/lib\nscp x 10.0.0.2:/home/ann\n",
         "rsync -a /home/annabel/ nas.local:/home/ann/\nexport CLASSPATH=.:/home/annabel/lib\n"
         "scp x 10.0.0.2:/home/ann\n"},
        {"JSON", "~/.config/app/settings.json", R"({"local":"/home/ann/x","remote":"ann@nas:/home/ann/x"})",
         R"({"local":"/home/annabel/x","remote":"ann@nas:/home/ann/x"})"},
        {"a URI of this computer", "~/.config/app/recent.ini", "a=file:/home/ann/x\n", "a=file:/home/annabel/x\n"},
        {"text of unknown form naming another computer's", "~/.local/share/app/state", "backup=nas:/home/ann\n",
         "backup=nas:/home/ann\n"},
        {"text of unknown form naming a path that is not the home", "~/.local/share/app/history", longLine,
         longLine},
    };
    check(cases, to("/home/annabel"));
}

// A home whose name is not ASCII is found in text of an eight-bit encoding too.
TEST(ContentRewrite, AHomeNamedInAnEightBitEncodingIsNamed)
{
    const QList<PathRewriteRule> rules{{QStringLiteral("/home/j\u00fcrgen"), QStringLiteral("/home/juergen")}};
    const std::vector<Case> cases{
        {"Latin-1 text", "~/.config/app/notes.txt", "dir=/home/j\xfcrgen/x\n", "dir=/home/j\xfcrgen/x\n",
         "Not UTF-8 text"},
        {"UTF-8 text", "~/.config/app/settings.ini", "dir=/home/j\xc3\xbcrgen/x\n", "dir=/home/juergen/x\n"},
    };
    check(cases, rules);
}

TEST(ContentRewrite, EveryRuleRewritesOnceInOrder)
{
    const PathRewriteRule toSub{kOldHome, QStringLiteral("/home/ann/sub")};
    const PathRewriteRule users{QStringLiteral("/Users/ann"), QStringLiteral("/home/ann/sub")};
    const std::vector<Case> cases{
        // A rule equal to one already applied would extend what it wrote.
        {"key file", "~/.config/app/settings.ini", "a=/home/ann/x\nb=/Users/ann/y\n",
         "a=/home/ann/sub/x\nb=/home/ann/sub/y\n"},
    };
    check(cases, {toSub, toSub, users});
}

TEST(ContentRewrite, AHomeOfTheSameLengthIsWrittenIntoTextOfAnyForm)
{
    const QByteArray database = sqliteHolding("/home/ann/Music/a.ogg");
    const std::vector<Case> cases{
        {"serialised", "~/.local/share/app/options", R"(s:9:"/home/ann";)", R"(s:9:"/home/bob";)"},
        {"text of unknown form", "~/.local/share/app/state", "last=/home/ann/x\n", "last=/home/bob/x\n"},
        {"database", "~/.local/share/player/library.db", database, database, "A database"},
    };
    check(cases, to("/home/bob"));
}

TEST(ContentRewrite, ALinkAtTheFilesNameIsNotFollowedNorAnyInAHomeKeptTo)
{
    test::TempDir dir;
    const QString target = dir.write(QStringLiteral("target.ini"), "dir=/home/ann\n");
    const QString link = dir.file(QStringLiteral("settings.ini"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(ContentRewrite::rewrite(link, QStringLiteral("~/.config/settings.ini"), to("/home/annabel")),
              ContentRewrite::Result());
    EXPECT_EQ(dir.read(QStringLiteral("target.ini")), "dir=/home/ann\n");

    // A folder of another account's home that is a link: kept to the home, the file behind it
    // is not read.
    if (::geteuid() != 0)
        return;
    const QString home = dir.mkdir(QStringLiteral("home"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 4242, 4242), 0);
    dir.write(QStringLiteral("outside/settings.ini"), "dir=/home/ann\n");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("outside"))).constData(),
                        QFile::encodeName(home + QStringLiteral("/.config")).constData()),
              0);
    const QString throughLink = home + QStringLiteral("/.config/settings.ini");
    EXPECT_EQ(ContentRewrite::rewrite(throughLink, QStringLiteral("~/.config/settings.ini"), to("/home/annabel"), home),
              ContentRewrite::Result());
    EXPECT_EQ(dir.read(QStringLiteral("outside/settings.ini")), "dir=/home/ann\n");
    // The running user's own link is followed.
    EXPECT_EQ(ContentRewrite::rewrite(throughLink, QStringLiteral("~/.config/settings.ini"), to("/home/annabel"))
                  .rewrites.size(),
              1);
    EXPECT_EQ(dir.read(QStringLiteral("outside/settings.ini")), "dir=/home/annabel\n");
}

// A device put at a received file's name is left alone without being opened: opening some
// devices does things.
TEST(ContentRewrite, ADeviceAtTheFilesNameIsNeverOpened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("home"));
    const QString device = home + QStringLiteral("/settings.ini");
    // Of the kind of /dev/null, which does nothing when opened.
    ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    test::OpenWatch watch(device);
    ASSERT_TRUE(watch.isValid());

    // In the running user's own home, and in one kept to.
    for (const std::optional<QString>& keptTo : {std::optional<QString>(), std::optional<QString>(home)}) {
        EXPECT_EQ(ContentRewrite::rewrite(device, QStringLiteral("~/settings.ini"), to("/home/annabel"), keptTo),
                  ContentRewrite::Result());
    }
    EXPECT_EQ(watch.opens(), 0);
}

// A file that cannot be written back is named as left as it was, never as rewritten.
TEST(ContentRewrite, AFileThatCannotBeWrittenBackIsNamedAsNotRewritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "reads a file it may not replace as another account: needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    test::TempDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString path = dir.write(QStringLiteral("settings.ini"), "dir=/home/ann\n", 0644);
    ContentRewrite::Result result;
    {
        ASSERT_EQ(::seteuid(nobody->pw_uid), 0);
        result = ContentRewrite::rewrite(path, QStringLiteral("~/.config/settings.ini"), to("/home/annabel"));
        ::seteuid(0);
    }
    EXPECT_TRUE(result.rewrites.isEmpty());
    ASSERT_TRUE(result.notRewritten);
    EXPECT_TRUE(result.notRewritten->startsWith("Could not be written back: ")) << result.notRewritten->toStdString();
    EXPECT_EQ(dir.read(QStringLiteral("settings.ini")), "dir=/home/ann\n");
}

} // namespace
} // namespace zuvo
