#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zuvo {

// The raw texts of an enumeration. Specialise next to the enumeration:
//   template<> struct EnumText<ConflictPolicy> {
//       static constexpr std::array values{std::pair{ConflictPolicy::skip, std::string_view{"skip"}}, ...};
//   };
template<typename E>
struct EnumText;

template<typename E>
concept HasEnumText = requires { EnumText<E>::values; };

// The raw text of a value; empty for a value without one.
template<HasEnumText E>
constexpr std::string_view enumText(E value)
{
    for (const auto& [candidate, text] : EnumText<E>::values) {
        if (candidate == value)
            return text;
    }
    return {};
}

template<HasEnumText E>
QString enumToString(E value)
{
    const std::string_view text = enumText(value);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Exact, case-sensitive match of a raw text; any other text gives nothing.
template<HasEnumText E>
std::optional<E> enumFromString(std::string_view text)
{
    for (const auto& [candidate, raw] : EnumText<E>::values) {
        if (raw == text)
            return candidate;
    }
    return std::nullopt;
}

template<HasEnumText E>
std::optional<E> enumFromString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return enumFromString<E>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

} // namespace zuvo
