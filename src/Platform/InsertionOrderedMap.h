#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zuvo {

// A small map that iterates in the order its keys were first inserted, so that whatever is
// listed from it (progress rows, log entries) comes out the same way every time. Replacing the
// value of a key keeps its place. Lookups are linear: meant for a handful of entries.
template<typename Key, typename Value>
class InsertionOrderedMap {
public:
    using value_type = std::pair<Key, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    InsertionOrderedMap() = default;
    InsertionOrderedMap(std::initializer_list<value_type> entries)
    {
        for (const value_type& entry : entries)
            (*this)[entry.first] = entry.second;
    }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    iterator find(const Key& key)
    {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; });
    }
    const_iterator find(const Key& key) const
    {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; });
    }
    bool contains(const Key& key) const { return find(key) != end(); }
    std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

    // The value of `key`, appended with a default value when the key is new.
    Value& operator[](const Key& key)
    {
        const iterator found = find(key);
        if (found != end())
            return found->second;
        return m_entries.emplace_back(key, Value{}).second;
    }

    const Value& at(const Key& key) const
    {
        const const_iterator found = find(key);
        if (found == end())
            throw std::out_of_range("InsertionOrderedMap::at: no such key");
        return found->second;
    }

    // Equal when they hold the same entries in the same order.
    bool operator==(const InsertionOrderedMap&) const = default;

private:
    std::vector<value_type> m_entries;
};

} // namespace zuvo
