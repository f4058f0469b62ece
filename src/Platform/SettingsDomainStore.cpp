/*
 * Reads a domain's property list from the preferences folder, or from a given file, and writes it
 * back out as XML through AtomicFile. Export and import take the same path: storePath checks the
 * domain name, readDictionary loads and checks the source, toXml converts it, and only then is the
 * destination written. A source that fails at any step leaves the destination untouched. The only
 * state is the folder, fixed at construction.
 */
#include "Platform/SettingsDomainStore.h"

#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace zuvo {

namespace {

// Settings files are small; anything larger is not one.
constexpr qint64 kMaxSettingsFileSize = 64 * 1024 * 1024;

// plist_t is itself a pointer, so the tree is held as void and cast back when freed.
struct PlistNodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistNodeDeleter>;

// The dictionary a property-list file holds, XML or binary.
PlistNode readDictionary(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, or that is over the size limit, gives nothing before any byte
    // is read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileSize)
        return nullptr;
    const QByteArray bytes = file.readAll();
    // An empty file holds no dictionary, so it is refused here instead of being handed to the
    // parser.
    if (bytes.isEmpty())
        return nullptr;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistNode root(raw);
    // Both the format check and the type check happen here: a tree that did not parse, or whose
    // top is an array or string, is refused.
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return nullptr;
    return root;
}

std::optional<QByteArray> toXml(const PlistNode& root)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
    if (!xml)
        return std::nullopt;
    // The XML text belongs to libplist, so it is copied into a QByteArray and then freed with
    // plist_to_xml_free.
    QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return bytes;
}

// Keeps a domain name from reaching outside the folder. For example, "com.x" passes, while "..",
// "a/b" and "../x" do not.
bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

SettingsDomainStore::SettingsDomainStore()
    : SettingsDomainStore(defaultPreferencesFolder())
{
}

SettingsDomainStore::SettingsDomainStore(QString preferencesFolder)
    : m_folder(std::move(preferencesFolder))
{
}

QString SettingsDomainStore::defaultPreferencesFolder()
{
    return AppPaths::homeFolder() + QStringLiteral("/Library/Preferences");
}

QString SettingsDomainStore::storePath(const QString& domain) const
{
    if (!isSingleComponent(domain))
        return {};
    // For example, storePath("NSGlobalDomain") gives "<folder>/.GlobalPreferences.plist".
    const QString file = domain == QLatin1String("NSGlobalDomain") ? QStringLiteral(".GlobalPreferences") : domain;
    return m_folder + QLatin1Char('/') + file + QStringLiteral(".plist");
}

bool SettingsDomainStore::exportDomain(const QString& domain, const QString& file) const
{
    const QString store = storePath(domain);
    if (store.isEmpty())
        return false;
    const PlistNode settings = readDictionary(store);
    if (!settings)
        return false;
    const auto xml = toXml(settings);
    // The export is always XML, even when the stored file is binary, because the dictionary is
    // serialized again rather than copied.
    return xml && AtomicFile::write(file, *xml, 0600);
}

bool SettingsDomainStore::importDomain(const QString& domain, const QString& file) const
{
    const QString store = storePath(domain);
    if (store.isEmpty())
        return false;
    // Import reads the given file, not the store, and checks it before the folder is made, so a
    // bad file creates nothing.
    const PlistNode settings = readDictionary(file);
    if (!settings)
        return false;
    const auto xml = toXml(settings);
    if (!xml || !QDir().mkpath(m_folder))
        return false;
    return AtomicFile::write(store, *xml, 0600);
}

} // namespace zuvo
