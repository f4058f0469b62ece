#pragma once

#include <QString>
#include <QStringList>

namespace zuvo {

// The folders no person's home may be: the system's own, where a home would open the system's
// files to whatever acts as that account, and those where the homes and things of everyone
// meet. A home that lies inside a folder of the system's own is one of the system's too; one
// inside a folder where everyone's things meet is not.
class SystemFolders {
public:
    // Whether `folder`, absolute and written plainly (no empty, "." or ".." component and no
    // slash at its end), cannot be a person's home: the root folder, /etc, /usr, /var, /bin,
    // /sbin, /lib…, /boot, /dev, /proc, /sys, /run or /root or a folder inside one of them, or
    // /home, /tmp, /opt, /srv, /mnt or /media themselves.
    static bool cannotBeAHome(const QString& folder)
    {
        static const QStringList kSystems{
            QStringLiteral("etc"), QStringLiteral("usr"), QStringLiteral("var"),  QStringLiteral("bin"),
            QStringLiteral("sbin"), QStringLiteral("boot"), QStringLiteral("dev"), QStringLiteral("proc"),
            QStringLiteral("sys"), QStringLiteral("run"),  QStringLiteral("root"),
        };
        static const QStringList kShared{
            QStringLiteral("home"), QStringLiteral("tmp"), QStringLiteral("opt"),
            QStringLiteral("srv"),  QStringLiteral("mnt"), QStringLiteral("media"),
        };
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return true;
        const QString& top = parts.constFirst();
        if (kSystems.contains(top) || top.startsWith(QLatin1String("lib")))
            return true;
        return parts.size() == 1 && kShared.contains(top);
    }
};

} // namespace zuvo
