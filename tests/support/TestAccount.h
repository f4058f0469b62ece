#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace zuvo::test {

// A person's account made for one test, with its home in a temporary folder, removed with the
// object. Needs root.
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
