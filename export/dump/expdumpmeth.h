/*
** The project store opened again by the dump's source listings, and the
** listings of method and function source lines and of the prototypes.
*/
#pragma once

#include <cstdint>

#include "expdump.h"
#include "qov/ext/qoveitem.h"

/* Longest stored line the dump reads (16 MiB); a longer or negative length fails the listing. */
inline constexpr int64_t DUMP_LINE_MAX = int64_t{16} << 20;

struct DumpStore {
    QoveitemExt* x;
    QoveitemStore* store;
};

/* qoveitem and the store at the wide path (mode 1): 0, or 1 after 976/1105, 976/1106 or 976/208. */
int32_t dumpOpenStore(DumpStore* s, const QOVChar* widePath, const char* path, int32_t pathLen);
void dumpCloseStore(DumpStore* s);
/* The item of that name for reading, or null when it is not there. */
QoveitemItem* dumpOpenItem(DumpStore* s, const QOVChar* name, int32_t len);

extern "C" {
int32_t dumpMethodSource(QovsExtFile* f, int32_t version, const QOVChar* widePath, const char* path, int32_t pathLen,
                         const MethodSpec* first, QOVPool* pool);
int32_t dumpFunctionSource(QovsExtFile* f, const QOVChar* widePath, const char* path, int32_t pathLen,
                           const QOVChar* item, int32_t itemLen, QOVPool* pool);
}

/* Section 21: 0, or 1 when the section failed. */
int32_t dumpPrototypes(QovsExtFile* f, const QOVChar* widePath, const char* path, int32_t pathLen, QOVPool* pool);
