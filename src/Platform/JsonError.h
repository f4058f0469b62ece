#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace zuvo {

// A document that does not decode into the expected record. `path` names the offending
// value ("items[3].size"), `reason` says what was wrong with it.
class JsonError : public std::runtime_error {
public:
    JsonError(std::string path, std::string reason);

    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }
    QString message() const { return QString::fromUtf8(what()); }

    // The same error seen from the enclosing object or array.
    JsonError inside(const std::string& key) const;
    JsonError insideIndex(size_t index) const;

private:
    static std::string compose(const std::string& path, const std::string& reason);

    std::string m_path;
    std::string m_reason;
};

} // namespace zuvo
