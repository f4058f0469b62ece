// The logo block: the organisation's logo fitted into its box, and the application's icon without
// one or whenever the logo does not arrive as an image.
#include "ScreenFixture.h"

#include "UI/Components/BrandingView.h"

#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Opens the screen through ScreenFixture, with or without a logo URL in the profile, and reads the
// BrandingView it builds.
class BrandingViewTest : public ::testing::Test, protected test::ScreenFixture {
protected:
    // Found by object name, and null until the screen has built the view.
    BrandingView* branding() const { return find<BrandingView>(QStringLiteral("branding")); }

    void openWithLogo(const QString& url)
    {
        // The URL goes into an XML profile fragment. toHtmlEscaped keeps any ampersand or angle
        // bracket in it from breaking that markup.
        open(QStringLiteral("<key>zuvo.brandingLogoURL</key><string>%1</string>").arg(url.toHtmlEscaped()).toUtf8());
    }

    QString image(const QString& name, QSize size)
    {
        // Writes a solid image of the given size into the fixture's directory and returns it as a
        // file URL. The save is checked so that a failed write shows as a failure.
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        const QString path = dir.file(name);
        EXPECT_TRUE(picture.save(path));
        return QUrl::fromLocalFile(path).toString();
    }

    // The face once loading has ended.
    QString settledFace() const
    {
        // The logo loads without blocking, so this waits until the face has left loading. It then
        // reads the face by name.
        EXPECT_TRUE(test::waitUntil([&] { return branding() && branding()->face() != BrandingView::Face::loading; }));
        return branding() ? branding()->faceName() : QString();
    }
};

TEST_F(BrandingViewTest, WithoutALogoTheApplicationIconShows)
{
    open();
    ASSERT_TRUE(branding());
    EXPECT_EQ(branding()->face(), BrandingView::Face::applicationIcon);
    EXPECT_EQ(branding()->picture().deviceIndependentSize().toSize(), QSize(128, 128));
}

TEST_F(BrandingViewTest, ALogoIsFittedIntoItsBoxKeepingItsShape)
{
    struct Case {
        const char* name;
        QSize size;
        QSize shown;
    };
    // The box is 100 wide and 64 high. Wide 400×100 scales to width 100, giving 25. Tall 50×200
    // scales to height 64, giving 50·64/200 = 16. Small 20×10 is scaled up to width 100, giving
    // 50.
    const Case cases[] = {
        {"wide", {400, 100}, {100, 25}},
        {"tall", {50, 200}, {16, 64}},
        {"small", {20, 10}, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWithLogo(image(QString::fromLatin1(c.name) + ".png", c.size));
        EXPECT_EQ(settledFace(), QStringLiteral("logo"));
        EXPECT_EQ(branding()->picture().deviceIndependentSize().toSize(), c.shown);
    }
}

TEST_F(BrandingViewTest, ALogoThatIsNoImageOrCannotBeReadGivesTheApplicationIcon)
{
    // A file ending in .png that holds text, and a path that was never written, must both fall
    // back to the icon.
    const QString notAnImage = QUrl::fromLocalFile(dir.write("logo.png", "this is text, not a picture")).toString();
    const QString missing = QUrl::fromLocalFile(dir.file("no-such-logo.png")).toString();
    for (const QString& url : {notAnImage, missing}) {
        SCOPED_TRACE(url.toStdString());
        openWithLogo(url);
        EXPECT_EQ(settledFace(), QStringLiteral("applicationIcon"));
        EXPECT_EQ(branding()->picture().deviceIndependentSize().toSize(), QSize(128, 128));
    }
}

TEST_F(BrandingViewTest, ASlowServerShowsTheIndicatorUntilItFails)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    openWithLogo(QStringLiteral("http://127.0.0.1:%1/logo.png").arg(server.serverPort()));
    // The server accepts the connection but never answers, so the view is held in its loading
    // face.
    ASSERT_TRUE(test::waitUntil([&] { return server.hasPendingConnections(); }));
    settle();
    EXPECT_EQ(branding()->face(), BrandingView::Face::loading);

    // The server hangs up without an answer and takes no new connection.
    QTcpSocket* connection = server.nextPendingConnection();
    // Closing the listener first means that, once the open connection is aborted, no retry can
    // connect, and the view must give up and show the icon.
    server.close();
    connection->abort();
    EXPECT_EQ(settledFace(), QStringLiteral("applicationIcon"));
}

} // namespace
} // namespace zuvo
