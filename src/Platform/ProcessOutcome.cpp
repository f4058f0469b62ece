/*
 * Decodes standard output as strict UTF-8; a leading byte order mark is kept as a character rather
 * than dropped.
 */
#include "Platform/ProcessOutcome.h"

#include <QStringDecoder>

namespace zuvo {

std::optional<QString> ProcessOutcome::utf8Output() const
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(standardOutput);
    // Stateless decoding flags a sequence cut off at the end as an error too.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace zuvo
