/*
** Test double of a host file object: its bytes in memory, appends and
** positional writes and reads as the host's files do them, a count of the
** write calls, and a write or read that fails at a chosen call.
*/
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qov/ext/qovioe.h"

namespace cbftest {

struct MemFile {
    QovIoeFile f{};                     /* what the writer holds */
    std::vector<uint8_t> bytes;
    int64_t at = 0;                     /* append position */
    int32_t writes = 0;                 /* write and writeAt calls */
    int32_t failWrite = 0;              /* the write call that fails (0: none) */
    int32_t readsBeforeShort = -1;      /* reads that succeed before every read gives nothing (-1: never) */
    int32_t reads = 0;

    static MemFile* of(QovIoeFile* f) { return static_cast<MemFile*>(f->host); }

    MemFile() {
        f.tag = 0x696f666c;
        f.host = this;
        f.access = QOVIOE_ACC_READWRITE;
        f.write = [](QovIoeFile* x, const void* b, int64_t n) -> QovStatus {
            MemFile* m = of(x);
            if (++m->writes == m->failWrite) return QOVIOE_S_NO_SPACE_WRITE;
            m->put(m->at, b, n);
            m->at += n;
            return QOV_OK;
        };
        f.writeAt = [](QovIoeFile* x, int64_t off, const void* b, int64_t n) -> QovStatus {
            MemFile* m = of(x);
            if (++m->writes == m->failWrite) return QOVIOE_S_NO_SPACE_WRITE;
            m->put(off, b, n);
            return QOV_OK;
        };
        f.readAt = [](QovIoeFile* x, int64_t off, void* b, int64_t n, int64_t* got) -> QovStatus {
            MemFile* m = of(x);
            *got = 0;
            if (m->readsBeforeShort >= 0 && m->reads++ >= m->readsBeforeShort) return QOV_OK;
            const int64_t size = static_cast<int64_t>(m->bytes.size());
            if (off >= size) return QOV_S_EOD;
            *got = off + n <= size ? n : size - off;
            memcpy(b, m->bytes.data() + off, static_cast<size_t>(*got));
            return *got == n ? QOV_OK : QOVIOE_S_TRUNC;
        };
        f.position = [](QovIoeFile* x, int32_t request, int64_t* holder) -> QovStatus {
            MemFile* m = of(x);
            if (request == QOVIOE_POS_CURRENT) *holder = m->at;
            if (request == QOVIOE_POS_SIZE) *holder = static_cast<int64_t>(m->bytes.size());
            if (request == QOVIOE_POS_START) m->at = 0;
            if (request == QOVIOE_POS_SET) m->at = *holder;
            return QOV_OK;
        };
        f.size = [](QovIoeFile* x, int64_t* out) -> QovStatus {
            *out = static_cast<int64_t>(of(x)->bytes.size());
            return QOV_OK;
        };
        f.flush = [](QovIoeFile*) -> QovStatus { return QOV_OK; };
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    void put(int64_t off, const void* b, int64_t n) {
        if (n <= 0) return;
        if (static_cast<int64_t>(bytes.size()) < off + n) bytes.resize(static_cast<size_t>(off + n));
        memcpy(bytes.data() + off, b, static_cast<size_t>(n));
    }
    QovIoeFile* file() { return &f; }
    /* The bytes as lower-case hex, two digits each, no separators. */
    std::string hex() const {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (uint8_t b : bytes) {
            s += d[b >> 4];
            s += d[b & 15];
        }
        return s;
    }
};

/* Hex text with blanks, line breaks and '|' markers removed. */
inline std::string hexOf(const std::string& text) {
    std::string s;
    for (char ch : text)
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) s += ch;
    return s;
}

}  // namespace cbftest
