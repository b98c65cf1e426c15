/*
** Internal to the table statements (csvtables.cpp and its import, export
** and print pieces): the file service, the chunked input and output files,
** the number forms of CSV fields and the table helpers they share.
** Not included elsewhere.
*/
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qov/ext/qovioe.h"
#include "qov/tables.h"
#include "supstate.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace qovs {

/* The host's file service for the length of one statement. */
struct FileService {
    QOVHandle* h;
    QovIoeExt* x = nullptr;
    explicit FileService(QOVHandle* handle) : h(handle) {
        if (h != nullptr && h->qovExtensionLoad != nullptr) {
            x = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 0, nullptr, nullptr));
        }
    }
    ~FileService() {
        if (x != nullptr) x->base.release(&x->base);
    }
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;
};

constexpr size_t kChunk = size_t(1) << 20; /* bytes read or written at a time */

/*
** A CSV file read in chunks through the file service: the unread bytes are
** buf[pos, end); refill moves them to the front and reads behind them,
** growing the buffer up to limit bytes when one record needs more.
*/
struct InputFile {
    FileService fs;
    std::string path;
    QovIoeFile* f = nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    size_t pos = 0;
    size_t end = 0;
    bool eof = false;
    int64_t size = 0; /* bytes of the file when opened */

    explicit InputFile(Session* s) : fs(s->h) {}
    ~InputFile() {
        close();
        std::free(buf);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void close() {
        if (f != nullptr) f->close(f);
        f = nullptr;
    }
};

/*
** A file written in chunks: into a new temporary file of mode 0600 beside
** the target, renamed over the target by commitOutput once it is complete,
** so the target is either the old file or the whole new one. The new file
** takes the mode of the file it replaces, or the umask's mode for a new one.
*/
struct OutputFile {
    FileService fs;
    std::string path;     /* as the statement names it */
    std::string resolved; /* the file itself */
    std::wstring target;
    std::wstring temp;
    std::string tempNarrow;
    QovIoeFile* f = nullptr;
    std::vector<char> buf; /* bytes not written yet: buf[0, used) */
    size_t used = 0;
    QovStatus failed = QOV_OK;

    explicit OutputFile(Session* s) : fs(s->h) {}
    ~OutputFile() {
        if (f != nullptr) f->close(f);
        if (!temp.empty()) fs.x->remove(fs.x, temp.c_str(), static_cast<int64_t>(temp.size()));
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
};

/* The columns of an open table as xvname describes them. */
struct TableColumn {
    std::string name;
    bool numeric;
    int32_t length;
    int32_t offset;
    int32_t date; /* XO_FMT_DATE or XO_FMT_DATETIME when its format shows dates, else 0 */
};

/* Open (or open again, from the start) the file at path; a message names it on failure. */
QovStatus openInput(InputFile* in, const std::string& path);
/* Keep the unread bytes, move them to the front and read more behind them, up to limit bytes. */
QovStatus refill(InputFile* in, size_t limit, bool* tooLong);

/* Create the temporary file of out for path; a message on failure. */
QovStatus openOutput(OutputFile* out, const std::string& path);
/* Write the buffered bytes of out when there are at least least of them. */
void drainOutput(OutputFile* out, size_t least);
/* Room for need more bytes at the end of out's buffer, written out first when it is full. */
char* outputRoom(OutputFile* out, size_t need);
/* Finish out: the rest written and flushed, the mode set, renamed over the target. */
QovStatus commitOutput(OutputFile* out);

/* A CSV field of n bytes as a number or missing value (into *out when convert); false when it is none. */
bool parseNumber(const char* p, size_t n, double* out, bool convert = true);
inline constexpr size_t kNumberRoom = 32; /* bytes the longest number text takes */
/* Write at o the text of a number as export and print write it (at most kNumberRoom bytes); its end. */
char* putNumber(char* o, double v);
std::string numberText(double v);

/* XO_FMT_DATE or XO_FMT_DATETIME when the format named shows dates or datetimes, else 0. */
int32_t dateKindOf(const char* format, int32_t formatLen);
/* An ISO 8601 date (YYYY-MM-DD, kind XO_FMT_DATE, days since 1960-01-01) or datetime
** (YYYY-MM-DDTHH:MM:SS[.fraction], XO_FMT_DATETIME, seconds) in the n bytes at p; false when it is none. */
bool parseIsoDate(const char* p, size_t n, double* out, int32_t* kind);
/* Write at o the ISO 8601 text of v as a date or datetime (kind); null when the text would not read
** back to v (a part of a day, a fraction of more than nine digits, a year outside 1 to 9999). */
char* putIsoDate(char* o, double v, int32_t kind);

/* "lib.member" or "member" split and checked; a message on failure. */
bool splitTableName(const std::string& table, std::string* lib, std::string* member);
QovStatus tableColumns(XoTable* t, std::vector<TableColumn>* cols);
/* Open lib.member for reading, with a message naming it on failure. */
XoTable* openForReading(const std::string& lib, const std::string& member, QovStatus* st);
/* The table named ("lib.member" or "member", parts into *lib, *member) open for reading, *st
** the status of its columns into *cols; null with *st when the name is bad or it does not open. */
XoTable* openWithColumns(const std::string& table, std::string* lib, std::string* member,
                         std::vector<TableColumn>* cols, QovStatus* st);
/* A character value without its trailing blanks. */
std::string charValue(const uint8_t* p, int32_t len);
/* A count and its noun: "1 row", "2 rows". */
std::string counted(int64_t n, const char* one, const char* many);

}  // namespace qovs

#pragma GCC visibility pop
