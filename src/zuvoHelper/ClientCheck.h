#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace zuvo::helper {

// Decides whether a caller on the bus may use the helper. The bus says who the caller is (the
// user id of its connection, never a process id that could be reused); root is admitted, anyone
// else only when the system's authorisation service allows the helper's action for that bus
// connection.
class ClientCheck {
public:
    static constexpr const char* kAction = "com.veltrano.zuvo.helper.manage-files";

    enum class Verdict {
        admitted,
        refused,
        // Not allowed unless the caller may be asked to authenticate, and its call said it may not.
        interactionRequired,
    };

    explicit ClientCheck(QDBusConnection bus);

    // The verdict for the caller whose unique bus name is `sender`. `mayInteract`: the call
    // allows the authorisation service to ask its user to authenticate.
    QCoro::Task<Verdict> check(QString sender, bool mayInteract);

private:
    QDBusConnection m_bus;
};

} // namespace zuvo::helper
