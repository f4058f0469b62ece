// Makes a test account and ends without removing it, as a test process killed by a time-out
// does; prints the account's name.
#include "support/TestAccount.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const zuvo::test::TestAccount account;
    if (!account.isValid())
        return 1;
    std::printf("%s\n", account.name().toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(0);
}
