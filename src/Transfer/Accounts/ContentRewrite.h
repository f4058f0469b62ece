#pragma once

#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/PathRewriteRule.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

// Rewrites the old home's paths inside one received file, as its form allows. The form is judged
// from the file's bytes first, then from its place (its name and folder):
//
// - a property list (".plist") is parsed and written back whole in its own format, its string
//   values rewritten;
// - a file that is none of the forms its bytes can tell (a database, serialised or bencoded
//   data, UTF-16 text, binary data) and whose format is known by its place to be plain text
//   without counted lengths is rewritten as UTF-8 text: key files and INI, JSON, XML (XBEL among
//   it), desktop entries, TOML, YAML, ".conf", ".cfg", ".list" and ".txt" text, shell start-up
//   files, and git and ssh configuration;
// - any other file is rewritten as text only while every rule replaces a path by one of the
//   same length in bytes, so that lengths it counts stay right, and only when it is UTF-8 text.
//   Otherwise (a database, serialised or bencoded data, UTF-16 or binary data, text of unknown
//   form, or a file too large to rewrite) a file that names the old home, in UTF-8, an eight-bit
//   encoding or UTF-16, is left as it is, with the reason.
//
// A path the rules name only as another computer's ("nas:/home/ann", "ann@nas:/home/ann") is no
// path of the old home: it is neither rewritten nor reason to name a file.
//
// A file is read without following a link at its own name, and written back atomically keeping
// its mode, modification time and extended attributes (and, when written as root, its owner),
// only when something changed; one that cannot be written back so is named as left as it was,
// with the reason. In another account's home, as root, no link on the way to it is followed
// either. Safe on any thread.
class ContentRewrite {
public:
    enum class Form {
        propertyList,
        plainText,
        otherText,
        serialised,
        bencoded,
        utf16Text,
        database,
        binary,
    };

    struct Result {
        // Every rewrite made; empty when nothing changed.
        QList<PathRewriteLog> rewrites;
        // The file names the old home but was left as it was: why.
        std::optional<QString> notRewritten;

        bool operator==(const Result&) const = default;
    };

    // What rewriting a file's contents made of them.
    struct Rewritten {
        Result result;
        // The whole new contents, when something changed.
        std::optional<QByteArray> bytes;
    };

    // Whether a file's bytes, fed in order piece by piece, name the old home where the rules
    // would find it: a file whose bytes do not needs no rewriting, and one too large to rewrite
    // that does is named as not rewritten. Bounded memory whatever the file's size.
    class Search {
    public:
        explicit Search(const QList<PathRewriteRule>& rules);
        // The file's next bytes.
        void feed(QByteArrayView bytes);
        // Whether the bytes fed, the whole file, name the old home.
        bool found() const;

    private:
        struct Needles;
        std::shared_ptr<const Needles> m_needles;
        QByteArray m_window;
        bool m_found = false;
    };

    // The largest file rewritten: a larger one is never read whole.
    static constexpr qint64 kMaxRewrittenSize = 64 * 1024 * 1024;

    // Rewrites the file at `path` with `rules`, each applied once, in order. `relativePath`: the
    // path the file was received as ("~/.ssh/config"), by which its form is judged.
    // `confinedHome`: the home the file lies in, reached as ConfinedFolder walks it, following
    // no link another account controls.
    static Result rewrite(const QString& path, const QString& relativePath, const QList<PathRewriteRule>& rules,
                          const std::optional<QString>& confinedHome = std::nullopt);

    // Rewrites `bytes`, the whole contents of the file at `path` received as `relativePath`, as
    // rewrite() does, touching no file: for a file that another process reads and writes.
    static Rewritten rewriteContents(const QByteArray& bytes, const QString& path, const QString& relativePath,
                                     const QList<PathRewriteRule>& rules);
    // Why a file larger than kMaxRewrittenSize that names the old home is left as it was.
    static QString tooLargeReason();

    // The form of a file received as `relativePath` whose contents are `bytes`, all of them
    // (bencoded data is told by its whole structure).
    static Form formOf(const QString& relativePath, QByteArrayView bytes);

    // Whether every rule replaces its pattern by text of the same length in bytes.
    static bool keepsLengths(const QList<PathRewriteRule>& rules);
};

} // namespace zuvo
