#pragma once

#include <string>
#include <string_view>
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
        return std::string(kStart) + path + std::string(kOwner) + ownerName(owner) + std::string(kEnd);
    }

    // Whether `text` says why(), whatever the folder and its owner, with or without the system's
    // words after it: every run refuses the same, until the folder is the receiving account's.
    static bool isWhy(std::string_view text)
    {
        if (!text.starts_with(kStart))
            return false;
        const std::size_t owner = text.find(kOwner, kStart.size());
        return owner != std::string_view::npos && text.find(kEnd, owner + kOwner.size()) != std::string_view::npos;
    }

private:
    static constexpr std::string_view kStart = "The folder ";
    static constexpr std::string_view kOwner = " belongs to another account (";
    static constexpr std::string_view kEnd = "): nothing is put in it";
};

} // namespace zuvo
