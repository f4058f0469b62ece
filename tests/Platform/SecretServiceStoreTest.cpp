/*
 * Runs SecretServiceStore against a Secret Service that the suite starts itself. One
 * PrivateKeyring, built once per suite, starts a private session bus and a gnome-keyring-daemon
 * with an unlocked login keyring. Each test is skipped when either program is missing and fails
 * when the keyring never came up. The tests add and update items through the store, then read the
 * secrets back directly through libsecret by schema and attributes. They check duplicates, updates
 * made in place, and that internet passwords are not counted with generic ones.
 */
#include "Platform/SecretServiceStore.h"

#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <memory>

namespace zuvo {
namespace {

using ItemClass = SecretStore::ItemClass;
using Status = SecretStore::Status;

// A session bus of the test's own, with no service activation, and a keyring daemon on it
// whose login keyring is unlocked: nothing reaches the user's own keyring.
class PrivateKeyring {
public:
    PrivateKeyring()
    {
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // Without either program the constructor stops here and m_ready stays false, which SetUp
        // turns into a skip rather than a failure.
        m_available = !bus.isEmpty() && !keyring.isEmpty();
        if (!m_available)
            return;

        m_dir.mkdir(QStringLiteral("run"), 0700);
        m_dir.mkdir(QStringLiteral("data"), 0700);
        // If the private bus did not start, the daemon is never launched, so isReady stays false
        // and every test fails in SetUp.
        if (!m_bus.isRunning())
            return;
        const QByteArray address = m_bus.address().toUtf8();
        // Set in this process too, so that libsecret calls made by the store and by secretOf go to
        // the private bus rather than the user's session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        // HOME and the XDG folders point into the temporary directory, so the daemon keeps its
        // keyrings and runtime files there.
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.file(QStringLiteral("run")));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        m_keyring.start(keyring, {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                                  QStringLiteral("--foreground")});
        // A daemon that fails to start within five seconds leaves m_ready false.
        if (!m_keyring.waitForStarted(5000))
            return;
        // The login keyring's password, read once from standard input.
        m_keyring.write("test-keyring-password");
        // No event loop runs here: the password must be handed over before the channel closes.
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();

        // Polls every 50 ms for up to ten seconds until the default collection exists and is
        // unlocked; a timeout leaves m_ready false.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10'000) {
            if (hasUnlockedDefaultCollection()) {
                m_ready = true;
                return;
            }
            QThread::msleep(50);
        }
    }

    ~PrivateKeyring()
    {
        // Members are destroyed after this body in reverse order of declaration: the QProcess
        // first, then the bus, then the directory.
        test::PrivateSessionBus::stop(m_keyring);
    }

    bool isAvailable() const { return m_available; }
    bool isReady() const { return m_ready; }

private:
    // Looks up the collection behind the default alias without opening a session or loading
    // collections, then drops both references. It returns false on any failed lookup, so the
    // caller keeps polling.
    static bool hasUnlockedDefaultCollection()
    {
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        if (!service)
            return false;
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, nullptr);
        const bool unlocked = collection && !secret_collection_get_locked(collection);
        if (collection)
            g_object_unref(collection);
        g_object_unref(service);
        return unlocked;
    }

    // Declared first, so the directory is built before the bus and daemon and is destroyed after
    // them.
    test::TempDir m_dir;
    test::PrivateSessionBus m_bus;
    QProcess m_keyring;
    bool m_available = false;
    bool m_ready = false;
};

// The secret stored for the item whose attributes are these, as the service gives it back.
std::optional<QByteArray> secretOf(const char* schema, const QList<std::pair<const char*, const char*>>& attributes)
{
    // The table borrows its keys and values, with no free functions given, so it must not outlive
    // the caller's strings. The schema is matched through its xdg:schema attribute rather than a
    // schema object.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("xdg:schema"), const_cast<char*>(schema));
    for (const auto& [key, value] : attributes)
        g_hash_table_insert(query, const_cast<char*>(key), const_cast<char*>(value));
    // With no schema passed, the lookup matches on the attributes alone; null means no matching
    // item or a failed lookup.
    SecretValue* value = secret_password_lookupv_binary_sync(nullptr, query, nullptr, nullptr);
    g_hash_table_unref(query);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built from a pointer and a length, so embedded NUL bytes survive, as the "old\0secret" value
    // checks.
    QByteArray secret(bytes, qsizetype(length));
    secret_value_unref(value);
    return secret;
}

SecretStore::Attributes attributes(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    SecretStore::Attributes out;
    for (const auto& [key, value] : values)
        out.insert(QString::fromUtf8(key), value);
    return out;
}

class SecretServiceStoreTest : public ::testing::Test {
protected:
    // One keyring serves every test, so tests see each other's items; each test therefore counts
    // from its own starting value.
    static void SetUpTestSuite() { s_keyring = std::make_unique<PrivateKeyring>(); }
    static void TearDownTestSuite() { s_keyring.reset(); }

    void SetUp() override
    {
        if (!s_keyring->isAvailable())
            GTEST_SKIP() << "dbus-daemon and gnome-keyring-daemon are needed for a private keyring";
        ASSERT_TRUE(s_keyring->isReady()) << "the private keyring did not come up";
    }

    static std::unique_ptr<PrivateKeyring> s_keyring;
    SecretServiceStore store;
};

std::unique_ptr<PrivateKeyring> SecretServiceStoreTest::s_keyring;

TEST_F(SecretServiceStoreTest, AddsGenericPasswordsOnceAndUpdatesThemInPlace)
{
    // A failed count gives -1, which fails the assertion instead of becoming a wrong base for the
    // counts below.
    const qsizetype before = store.genericPasswordCount().value_or(-1);
    ASSERT_GE(before, 0);

    const auto mail = attributes({{"acct", QStringLiteral("ann")}, {"svce", QStringLiteral("mail")},
                                  {"labl", QStringLiteral("Mail")}, {"v_Data", QByteArray("old\0secret", 10)}});
    EXPECT_EQ(store.addItem(ItemClass::genericPassword, mail), Status::success);
    // The identical attributes again give duplicateItem rather than a second item.
    EXPECT_EQ(store.addItem(ItemClass::genericPassword, mail), Status::duplicateItem);
    // This item has no svce attribute, so it differs from the mail item and is added, making two
    // new items in all.
    EXPECT_EQ(store.addItem(ItemClass::genericPassword,
                            attributes({{"acct", QStringLiteral("ann")}, {"v_Data", QStringLiteral("no service")}})),
              Status::success);
    EXPECT_EQ(store.genericPasswordCount(), before + 2);
    EXPECT_EQ(secretOf(SecretServiceStore::kGenericPasswordSchema, {{"acct", "ann"}, {"svce", "mail"}}),
              QByteArray("old\0secret", 10));

    // Matches the item with account ann and service mail, sets its secret and adds a cmmt of 7.
    // The lookup below finds that value as the string "7".
    EXPECT_EQ(store.updateItems(ItemClass::genericPassword, QVariant(QStringLiteral("ann")),
                                QVariant(QStringLiteral("mail")),
                                attributes({{"v_Data", QStringLiteral("new secret")}, {"cmmt", 7}})),
              Status::success);
    EXPECT_EQ(secretOf(SecretServiceStore::kGenericPasswordSchema, {{"acct", "ann"}, {"svce", "mail"}, {"cmmt", "7"}}),
              QByteArray("new secret"));
    // An absent service matched only the item without one.
    EXPECT_EQ(store.updateItems(ItemClass::genericPassword, QVariant(QStringLiteral("ann")), std::nullopt,
                                attributes({{"v_Data", QStringLiteral("changed")}})),
              Status::success);
    // The mail item keeps the secret it had before the update with no service.
    EXPECT_EQ(secretOf(SecretServiceStore::kGenericPasswordSchema, {{"acct", "ann"}, {"svce", "mail"}}),
              QByteArray("new secret"));
    // Updates change items in place: the count stays two above its starting value.
    EXPECT_EQ(store.genericPasswordCount(), before + 2);
}

TEST_F(SecretServiceStoreTest, InternetPasswordsAreTheirOwnClassIdentifiedByServerAndPort)
{
    // Read only to show that internet items leave the generic count unchanged.
    const qsizetype before = store.genericPasswordCount().value_or(-1);
    const auto web = attributes({{"acct", QStringLiteral("ann")}, {"srvr", QStringLiteral("example.org")},
                                 {"port", qint64(443)}, {"v_Data", QStringLiteral("web secret")}});
    EXPECT_EQ(store.addItem(ItemClass::internetPassword, web), Status::success);
    EXPECT_EQ(store.addItem(ItemClass::internetPassword, web), Status::duplicateItem);
    // Without a port the attributes differ, so this is a second item rather than a duplicate.
    auto otherPort = web;
    otherPort.remove(QStringLiteral("port"));
    EXPECT_EQ(store.addItem(ItemClass::internetPassword, otherPort), Status::success);
    // Not counted as generic passwords.
    EXPECT_EQ(store.genericPasswordCount(), before);
    // The integer port 443 is matched as the attribute string "443".
    EXPECT_EQ(secretOf(SecretServiceStore::kInternetPasswordSchema,
                       {{"acct", "ann"}, {"srvr", "example.org"}, {"port", "443"}}),
              QByteArray("web secret"));
}

} // namespace
} // namespace zuvo
