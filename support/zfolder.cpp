/*
** Making the folder of a file to be written, with its parents (zfolder.h).
*/
#include "zfolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

/* The folder is there: made now, or found as a folder (also through a link). */
int32_t makeOne(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    const int made = errno;
    struct stat sb;
    if (made == EEXIST) return ::stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
    return made;
}

}  // namespace

int32_t zmkfolderof(const char* path, int32_t len, char* failed, size_t room) {
    if (failed != nullptr && room > 0) failed[0] = '\0';
    if (path == nullptr) return EINVAL;
    const size_t n = len < 0 ? std::strlen(path) : static_cast<size_t>(len);
    const std::string whole(path, n);
    if (whole.find('\0') != std::string::npos) return EINVAL;
    const size_t slash = whole.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return 0;
    const std::string folder = whole.substr(0, slash);
    struct stat sb;
    if (::stat(folder.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return 0;
    /* each folder on the way, from the first missing one down */
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string step = at == std::string::npos ? folder : folder.substr(0, at);
        const bool last = at == std::string::npos;
        if (step.empty() || step.back() == '/') { /* a doubled '/' */
            if (last) break;
            continue;
        }
        const int32_t e = makeOne(step);
        if (e != 0) {
            if (failed != nullptr && room > 0) {
                std::strncpy(failed, step.c_str(), room - 1);
                failed[room - 1] = '\0';
            }
            return e;
        }
        if (last) break;
    }
    return 0;
}
