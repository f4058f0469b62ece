#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace zuvo::test {

// A person's account made for one test, with its home in a temporary folder, removed with the
// object together with its group and home. Needs root.
//
// Its user and group id is one that no account, group or process uses, so that nothing else on
// the machine runs as it. Before the account goes, the processes this test process started as
// it are ended and any other is waited for: the account database refuses to remove an account
// that a process still runs as. An account whose test process died before removing it (a crash,
// a time-out) is removed by the next test account made on the machine.
class TestAccount {
public:
    TestAccount();
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    bool isValid() const { return m_valid; }
    const QString& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // The account's home, owned by it.
    const QString& home() const { return m_home; }
    // A folder beside the home that belongs to no account.
    QString outside() const;
    QString file(const QString& relative) const { return m_home + QLatin1Char('/') + relative; }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_valid = false;
};

} // namespace zuvo::test
