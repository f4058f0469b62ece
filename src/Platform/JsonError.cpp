/*
 * Builds decoding errors whose message joins a path and a reason, and rebuilds them with one more
 * enclosing key or index in front as the error is passed outward from a nested value.
 */
#include "Platform/JsonError.h"

namespace zuvo {

JsonError::JsonError(std::string path, std::string reason)
    : std::runtime_error(compose(path, reason))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

std::string JsonError::compose(const std::string& path, const std::string& reason)
{
    return path.empty() ? reason : path + ": " + reason;
}

// Example: an error at "size" seen from index 3 becomes "[3].size", then from key "items" becomes
// "items[3].size"; a path starting with "[" gets no dot before it.
JsonError JsonError::inside(const std::string& key) const
{
    if (m_path.empty())
        return {key, m_reason};
    if (m_path.front() == '[')
        return {key + m_path, m_reason};
    return {key + "." + m_path, m_reason};
}

JsonError JsonError::insideIndex(size_t index) const
{
    const std::string here = "[" + std::to_string(index) + "]";
    if (m_path.empty())
        return {here, m_reason};
    if (m_path.front() == '[')
        return {here + m_path, m_reason};
    return {here + "." + m_path, m_reason};
}

} // namespace zuvo
