#pragma once

#include <string>
#include <vector>

#include <pwd.h>
#include <sys/types.h>

namespace zuvo {

// A folder that another account than the receiving one owns: nothing is made or placed in it,
// and what would land there is named with why, in the same words on every road.
// Header-only: the privileged helper shares it without linking the application's libraries.
struct ForeignFolder {
    // The name of the account with `uid`, or its number when the account database has none.
    static std::string ownerName(uid_t uid)
    {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return found->pw_name;
        return "user id " + std::to_string(uid);
    }

    // Why nothing is put in the folder at `path`, which the account `owner` owns.
    static std::string why(const std::string& path, uid_t owner)
    {
        return "The folder " + path + " belongs to another account (" + ownerName(owner) + "): nothing is put in it";
    }
};

} // namespace zuvo
