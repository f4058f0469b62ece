// A process that takes root's own places first thing, as the program does, for the tests of what
// it then hands the libraries it uses; not part of the product.
//
//   zuvo_roots_own_places_probe
//     Takes root's own places, then prints the key to the display that the display library is to
//     read: "unset" when XAUTHORITY names none; else the path it names, and on the next lines the
//     owner and the mode (octal) of what is there and its bytes in hexadecimal.
#include "Platform/AppPaths.h"

#include <QFile>

#include <cstdio>

#include <sys/stat.h>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    zuvo::AppPaths::keepRootsOwnPlaces();
    if (!qEnvironmentVariableIsSet("XAUTHORITY")) {
        printLine("unset");
        return 0;
    }
    const QByteArray key = qgetenv("XAUTHORITY");
    printLine(key);
    struct stat status {};
    if (::lstat(key.constData(), &status) != 0)
        return 1;
    printLine(QByteArray::number(status.st_uid) + ' ' + QByteArray::number(status.st_mode & 07777, 8));
    QFile file(QFile::decodeName(key));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    printLine(file.readAll().toHex());
    return 0;
}
