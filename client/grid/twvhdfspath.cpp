/*
** HDFS paths of input tables and library assignment with an option text.
** The nodes read a table in HDFS from the directory its library's
** "hdfs_path=" option names; the client only forms the path.
*/
#include "twvhdfspath.h"

#include <cstring>

#include "client/front/morvane.h"
#include "qov/sup.h"
#include "qov/tables.h"

namespace {

constexpr char kKeyword[] = "hdfs_path=";
// sizeof counts the terminating NUL, hence the minus 1: the length is 10.
constexpr int32_t kKeywordLength = static_cast<int32_t>(sizeof kKeyword - 1);

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

QovStatus TwvFindHdfsPath(char* options, const char* what, const char** start, int32_t* length) {
    if (start != nullptr) *start = nullptr;
    if (length != nullptr) *length = 0;
    if (options == nullptr || options[0] == '\0') return QOV_OK;
    const int32_t total = static_cast<int32_t>(std::strlen(options));
    // This writes into the caller's text, so it must be writable. It makes the keyword match in
    // either case and folds the directory along with it.
    for (int32_t i = 0; i < total; ++i) options[i] = lowered(options[i]);
    int32_t first = 0, end = total;
    while (first < end && options[first] == ' ') ++first;
    while (end > first && (options[end - 1] == ' ' || options[end - 1] == ';')) --end;
    if (first == end) return QOV_OK;
    const int32_t n = end - first;
    // The length is tested first, so memcmp does not run past the trimmed text.
    if (n < kKeywordLength || std::memcmp(options + first, kKeyword, kKeywordLength) != 0) {
        xpmlog(TWV_MSG_GROUP, 915, "%s", what != nullptr ? what : "");
        return TWV_S_BADHDFSPATH;
    }
    /* the keyword, then the opening delimiter; the closing one is the last character */
    const int32_t from = first + kKeywordLength + 1;
    // Counts the directory and its closing delimiter. For hdfs_path='/d' the values are end 14,
    // from 11 and rest 3, which gives a directory of 2 characters.
    const int32_t rest = end - from;
    for (int32_t i = from; i < end; ++i) {
        if (options[i] == ' ') {
            xpmlog(TWV_MSG_GROUP, 915, "%s", what != nullptr ? what : "");
            return TWV_S_BADHDFSPATH;
        }
    }
    // Two delimiters with nothing between them give rest 1 and the bare keyword gives rest -1;
    // both mean no directory, not an error.
    if (rest - 1 < 1) return QOV_OK;
    if (start != nullptr) *start = options + from;
    if (length != nullptr) *length = rest - 1;
    return QOV_OK;
}

int32_t TwvCreateHdfsPath(char* buffer, int32_t size, char* options, const char* name) {
    if (buffer == nullptr || size <= 0) return 0;
    // Clearing the whole buffer supplies the closing NUL and leaves an empty string on the returns
    // of 0 below.
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* dir = nullptr;
    int32_t dirLength = 0;
    if (TwvFindHdfsPath(options, name, &dir, &dirLength) != QOV_OK || dir == nullptr) return 0;
    const int32_t nameLength = name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
    // Summed in 64 bits so that long inputs cannot overflow. Directory /d and name abc give 2 + 1
    // + 3 = 6, so the buffer needs 7 bytes.
    const int64_t pathLength = static_cast<int64_t>(dirLength) + 1 + nameLength;
    if (pathLength + 1 > size) return 0;
    std::memcpy(buffer, dir, static_cast<size_t>(dirLength));
    buffer[dirLength] = '/';
    for (int32_t i = 0; i < nameLength; ++i) buffer[dirLength + 1 + i] = lowered(name[i]);
    return static_cast<int32_t>(pathLength);
}

int32_t TwvAssignLibrefWithOpts(const char* libref, const char* options, const char* engine, const char* path,
                                int32_t pathLen) {
    QovsTokenStack* stack = wytkmak();
    // The length argument is -1 with a text and 0 without one. A stack that fails to take the text
    // is released at once and replaced by null, which makes the assignment go ahead without
    // options.
    if (stack != nullptr && wytkini(stack, options, options != nullptr ? -1 : 0) != QOV_OK) {
        wytkfre(stack);
        stack = nullptr;
    }
    const XoStatus st = xhlasnk(libref, engine, path, pathLen, stack);
    wytkfre(stack);
    return st;
}
