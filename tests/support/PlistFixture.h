#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <plist/plist.h>

#include <cstdlib>
#include <functional>

namespace zuvo::test {

// An XML property list whose root dictionary holds `body` (the <key>/<value> pairs).
inline QByteArray plistDictionary(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>"
        + body + "</dict></plist>\n";
}

// The same property list in the binary format.
inline QByteArray plistToBinary(const QByteArray& xml)
{
    plist_t root = nullptr;
    plist_from_memory(xml.constData(), uint32_t(xml.size()), &root);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    QByteArray bytes(out, int(length));
    std::free(out);
    plist_free(root);
    return bytes;
}

// The string values of a property list in either format, sorted, as "key=value" where key is
// the nearest dictionary key (empty outside dictionaries); `binary` tells the format read.
inline QStringList plistStrings(const QByteArray& bytes, bool* binary = nullptr)
{
    if (binary)
        *binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size()));
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    QStringList out;
    std::function<void(plist_t, QString)> walk = [&](plist_t node, const QString& key) {
        if (plist_get_node_type(node) == PLIST_STRING) {
            char* raw = nullptr;
            plist_get_string_val(node, &raw);
            out.append(key + "=" + QString::fromUtf8(raw));
            std::free(raw);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* k = nullptr;
                plist_t child = nullptr;
                plist_dict_next_item(node, iter, &k, &child);
                if (!child)
                    break;
                walk(child, QString::fromUtf8(k));
                std::free(k);
            }
            std::free(iter);
        } else if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                walk(plist_array_get_item(node, i), key);
        }
    };
    if (root)
        walk(root, QString());
    plist_free(root);
    out.sort();
    return out;
}

} // namespace zuvo::test
