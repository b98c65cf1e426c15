/*
** External files by file reference: xxropen opens the file a fileref
** names for writing, records of at most a record length, and xxclose
** closes it. A file carries either its own operation table or a writer
** and its object (the test kit's recording files); xxwrite takes
** whichever is present. Written by the readable dump of exported stores.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/* The options of xxropen: mode 0x1012 (write, variable records), record kind 2, record length; the rest zero. */
struct QovsExtFileOptions {
    int32_t mode;
    int32_t recordKind;
    int32_t recordLength;
    int32_t reserved[13];
};
static_assert(sizeof(QovsExtFileOptions) == 64);

inline constexpr int32_t QOVS_EXTFILE_WRITE = 0x1012;
inline constexpr int32_t QOVS_EXTFILE_VARIABLE = 2;
/* The write's status when a line was longer than the record length and was cut there. */
inline constexpr int32_t QOVS_EXTFILE_CUT = 4105;

struct QovsExtFile;

/* The operation table of a file: write text (len bytes, flags 6: as it stands); 0, 4105 or a failure. */
struct QovsExtFileOps {
    int32_t (*write)(QovsExtFile* f, const char* text, int64_t len, int32_t flags);
};

/* An open external file: its table, or (table null) a lower-level writer called with its object. */
struct QovsExtFile {
    const QovsExtFileOps* ops;
    int32_t (*writer)(void* object, const char* text, int64_t len, int32_t flags);
    void* object;
};

/*
** Open the file the fileref ref (8 characters, blank-padded) names, created
** or emptied, with options (mode 0x1012, kind 2, a record length of 1 to
** 1 MiB): 0 with *file set; QOVS_S_NOTASSIGNED for an unknown fileref,
** QOV_S_BADARG for bad options, QOV_S_FAILED when the file cannot be made.
*/
QovStatus xxropen(const char* ref, const QovsExtFileOptions* options, QovsExtFile** file);
/* Close a file xxropen gave; 0, or QOV_S_FAILED when what was written could not be kept. */
QovStatus xxclose(QovsExtFile* file);
/* Write through the file's table or its writer; QOV_S_BADARG as int32 for a file with neither. */
int32_t xxwrite(QovsExtFile* file, const char* text, int64_t len, int32_t flags);

}  // extern "C"
