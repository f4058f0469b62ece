#include "Logging/MigrationLog.h"

#include <QRegularExpression>

#include <cmath>

namespace zuvo {

namespace {

// The one date form a stored record may hold: the form the writer produces, UTC with whole
// seconds. Offsets and fractions are refused rather than read differently from how they were
// meant.
void getDate(const json::Reader& r, const char* key, std::optional<QDateTime>& out)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)"));
    std::optional<Json> raw;
    r.get(key, raw);
    if (!raw) {
        out.reset();
        return;
    }
    if (!raw->is_string())
        throw JsonError(key, "expected a date string");
    if (!form.match(QString::fromStdString(raw->get_ref<const std::string&>())).hasMatch())
        throw JsonError(key, "expected a UTC date with whole seconds");
    try {
        out = json::decodeValue<QDateTime>(*raw);
    } catch (const JsonError& e) {
        throw e.inside(key);
    }
}

void getDate(const json::Reader& r, const char* key, QDateTime& out)
{
    if (!r.has(key)) {
        // Missing or null: the required-key rules give the error.
        r.get(key, out);
        return;
    }
    std::optional<QDateTime> value;
    getDate(r, key, value);
    out = *value;
}

// Reads a stored field; dates only in the one form.
struct StoredFieldReader {
    const json::Reader& r;

    template<typename T>
    void operator()(const char* key, T& member) const
    {
        r.get(key, member);
    }
    void operator()(const char* key, QDateTime& member) const { getDate(r, key, member); }
    void operator()(const char* key, std::optional<QDateTime>& member) const { getDate(r, key, member); }
};

// Writes a field. The encoder has no text for infinities or NaN; writing null would leave a
// file that no longer reads back.
struct FiniteFieldWriter {
    json::Writer& w;

    template<typename T>
    void operator()(const char* key, const T& member) const
    {
        w.put(key, member);
    }
    void operator()(const char* key, double member) const
    {
        if (!std::isfinite(member))
            throw JsonError(key, "number is not finite");
        w.put(key, member);
    }
};

} // namespace

void toJson(Json& json, const MigrationLog::DevDirectoryLogEntry& value)
{
    json::Writer w(json);
    MigrationLog::DevDirectoryLogEntry::fields(value, FiniteFieldWriter{w});
}

void toJson(Json& json, const MigrationLog::EngineeringToolsLogEntry& value)
{
    json::Writer w(json);
    MigrationLog::EngineeringToolsLogEntry::fields(value, FiniteFieldWriter{w});
}

void fromJson(const Json& json, MigrationLog& value)
{
    const json::Reader r(json);
    MigrationLog::fields(value, StoredFieldReader{r});
}

QString MigrationLog::fileName() const
{
    return QStringLiteral("migration_") + id + QStringLiteral(".json");
}

QByteArray MigrationLog::encoded() const
{
    return json::encode(*this, json::Format::Pretty);
}

MigrationLog MigrationLog::decoded(QByteArrayView bytes)
{
    return json::decode<MigrationLog>(bytes);
}

} // namespace zuvo
