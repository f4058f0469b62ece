#pragma once

#include <QObject>

#include <utility>

namespace zuvo {

// Stores `value` in an observable property's field and emits the property's change signal,
// but only when the value differs: writing an equal value notifies no one. Returns whether it
// changed.
template<typename Owner, typename T, typename U>
bool updateProperty(Owner* owner, T& field, U&& value, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    Q_EMIT(owner->*changed)();
    return true;
}

} // namespace zuvo
