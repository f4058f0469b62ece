#pragma once

#include "support/TempDir.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace zuvo::test {

// A shell script standing in for a tool: "#!/bin/sh" and `body`, executable.
QString writeScript(const TempDir& dir, const QString& relative, const QByteArray& body);
// Makes `link` a symbolic link to `target`.
void makeLink(const QString& target, const QString& link);
void setModified(const QString& path, const QDateTime& when);
// The allocated size of a one-byte file in `dir`: what every small fixture file occupies.
quint64 smallFileAllocation(const TempDir& dir);
// A file under tests/EngineeringTools/golden.
QByteArray golden(const char* name);

} // namespace zuvo::test
