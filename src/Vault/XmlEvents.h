#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <optional>

namespace zuvo::xmlEvents {

// Feeds a reply body to `handler` as element starts, character data and element ends, in
// document order: handler.start(name), handler.characters(text), handler.end(name). Names are
// the element names as written (a prefix stays part of the name). A document that carries a
// DTD is refused before anything in it is read, so no entity declared there (internal or
// external) is ever expanded. Gives the reason when the document is malformed; the handler then
// keeps whatever it had gathered until that point.
template<typename Handler>
std::optional<QString> read(const QByteArray& body, Handler& handler)
{
    QXmlStreamReader reader(body);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            reader.raiseError(QStringLiteral("documents with a DTD are not read"));
            break;
        case QXmlStreamReader::StartElement:
            handler.start(reader.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            handler.characters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            handler.end(reader.qualifiedName());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return reader.errorString();
    return std::nullopt;
}

} // namespace zuvo::xmlEvents
