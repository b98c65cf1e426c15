/*
** The tests' external file: a file of the kind xxropen gives, in its
** writer form, that records every write and can answer one with a
** failure or with the cut-line status 4105. Used by the tests of what
** writes readable listings.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/extfile.h"

namespace qovt {

struct RecordingFile {
    QovsExtFile file{};              /* hand &file to the code under test */
    std::vector<std::string> writes; /* the text of each write, in order (a failed one is not kept) */
    std::vector<int32_t> flags;      /* the flags of each kept write */
    int32_t failAt = 0;              /* the write (from 1) answered with failStatus; 0 none */
    int32_t failStatus = static_cast<int32_t>(QOV_S_FAILED);
    int32_t cutAt = 0; /* the write (from 1) answered with 4105, kept whole; 0 none */
    int32_t calls = 0; /* writes asked for, failed ones included */

    RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    /* Every kept write joined. */
    std::string text() const;
};

}  // namespace qovt
