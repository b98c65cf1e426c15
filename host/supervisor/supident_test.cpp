/*
** The identity of the process's user: its name and groups from the user
** database, whatever USER says, and SYSUSERID taken from it.
*/
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "supfixture.h"

namespace {

// The buffer holds names back to back, each ended by a NUL that len counts. "ann\0staff\0" has len
// 10: the offset goes 0, 4, 10 and the loop stops with two names. The last name must be
// terminated, since the copy reads up to a NUL without checking len.
std::vector<std::string> namesOf(const char* buf, int64_t len) {
    std::vector<std::string> out;
    for (int64_t at = 0; at < len;) {
        out.emplace_back(buf + at);
        at += static_cast<int64_t>(out.back().size()) + 1;
    }
    return out;
}

TEST_F(SupervisorTest, TheUserIdentityComesFromTheUserDatabaseWhateverTheEnvironmentSays) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const std::string user = pw->pw_name;
    const group* primary = getgrgid(pw->pw_gid);
    const char* saved = std::getenv("USER");
    // Copied because setenv may invalidate the text getenv returned; saved itself then only tells
    // unset from empty.
    const std::string before = saved != nullptr ? saved : "";
    // The prefix makes USER differ from the real name, so an answer read from the environment
    // fails the comparisons below.
    ASSERT_EQ(setenv("USER", ("not-" + user).c_str(), 1), 0);

    char buf[8192];
    int64_t len = 0;
    int32_t count = 0;
    ASSERT_EQ(qovs_user_identity(buf, sizeof buf, &len, &count), QOV_OK);
    const std::vector<std::string> names = namesOf(buf, len);
    ASSERT_EQ(static_cast<int32_t>(names.size()), count);
    EXPECT_EQ(names.front(), user);
    // A gid may have no group entry; the order check is then skipped.
    if (primary != nullptr) {
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[1], primary->gr_name) << "the primary group comes first";
    }
    int64_t need = 0;
    // One byte short must fail yet still report the full length.
    EXPECT_EQ(qovs_user_identity(buf, len - 1, &need, &count), QOV_S_TOOSMALL);
    EXPECT_EQ(need, len);
    EXPECT_EQ(qovs_user_identity(nullptr, 10, &need, &count), QOV_S_BADARG);

    char* t = nullptr;
    int64_t tl = 0;
    // USER is still altered here, so this covers the macro variable's source too.
    ASSERT_EQ(xjsymgc(nullptr, "SYSUSERID", 9, &t, &tl, 0x4c, 0), 0u);
    EXPECT_EQ(std::string(t, static_cast<size_t>(tl)), user);
    xjsymfr(t);
    if (saved != nullptr) setenv("USER", before.c_str(), 1);
    else unsetenv("USER");
}

}  // namespace
