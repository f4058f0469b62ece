#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace zuvo {

// Six letters or digits drawn at random, as mkstemp() and mkdtemp() draw them.
inline QByteArray drawnLetters()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray letters(6, '\0');
    for (char& letter : letters)
        letter = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
    return letters;
}

} // namespace zuvo
