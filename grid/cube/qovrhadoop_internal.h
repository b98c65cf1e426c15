/*
** The helpers the pieces of the file-store module share: the script
** channel's reads and writes, the limits of its protocol, a setting's
** text, the block files' opening and stored part numbers, and the end of a
** piece's channel. Only the qovrhadoop*.cpp files include it.
*/
#pragma once

#include <cstdint>
#include <string>

#include "grid/cube/qovrhadoop.h"
#include "qovjnl.h"

namespace qovrhadoop {

inline constexpr int32_t kReplyTextMax = 65536; /* reply texts are cut here */
inline constexpr int32_t kListingMax = 1 << 20; /* most blocks or directories a listing may announce */
inline constexpr int32_t kPathChars = 1024;     /* command and path buffers */
inline constexpr int32_t kVersion = 4;
inline constexpr int32_t kHeaderRead = 4096; /* bytes of a block file read to find its part */

inline GridFunctionSlots* grid() { return ostrelTable(); }

inline int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

inline void journalStatus(QOVJournal* j, int32_t level, QovStatus st) {
    if (j != nullptr) qovlStatusToJnl(j, level, st);
}

inline int32_t generalRank() { return grid()->generalRank; }

inline int64_t clockMs() {
    GridFunctionSlots* t = grid();
    return t->clockMs != nullptr ? t->clockMs() : 0;
}

/* Channel I/O (qovrhadoop_script.cpp): false when the channel failed. */
bool readAll(HadoopCommChannel* ch, void* buf, int64_t n);
bool readI32(HadoopCommChannel* ch, int32_t* v);
bool writeI32(HadoopCommChannel* ch, int32_t v);
bool writeI64(HadoopCommChannel* ch, int64_t v);
bool writeText(HadoopCommChannel* ch, const char* s, int32_t n);
bool writeWide(HadoopCommChannel* ch, const std::string& s);
bool readBoundedText(HadoopCommChannel* ch, int32_t cap, std::string* out);
/* A setting's text (narrow UTF-8), empty when it is not set. */
std::string settingUtf8(const QOVChar* name);

/* A record of a direct-mode table: no host, the table file's path, its bytes first..second of that file. */
inline bool directRecord(const HdfsBlockRecord& r) { return r.host[0] == 0 && r.file[0] == '/'; }

/* The block files (qovrhadoop_blocks.cpp). */
int openRegular(const char* path, int64_t* size);
int recordFile(const HdfsTableHandle* h, const HdfsBlockRecord& r, int64_t* size, bool* owned);
int32_t storedPartIn(const uint8_t* b, int64_t n);
int32_t recordPart(const HdfsTableHandle* h, const HdfsBlockRecord& r);
/* Close r's descriptor; remove a link request 17 made for r (nothing else), and forget its path. */
void closeDeleteLink(const HdfsTableHandle* h, HdfsBlockRecord* r);
/* Remove the link directories request 17 reported: only this user's empty real directories right under /tmp. */
void deleteHDFSTempDir(HdfsTableHandle* h);

/* The end of a piece's channel (qovrhadoop_store.cpp). */
void closePiece(HdfsPieceState* ps);

}  // namespace qovrhadoop
