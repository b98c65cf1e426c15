/*
** qovezx, the host's process exchange: this process's identity, the
** description of its data representation, and readers that copy data of
** this process by request code. Readers for any other process are
** refused. Registered as a built-in extension; layout in qov/ext/qovezx.h.
*/
#include "qov/ext/qovezx.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include "hostutil.h"

namespace {

constexpr uint32_t kReaderTag = 0x72787a65u; /* bytes "ezxr" */

/*
** The identity of this process, made on first use. A forked child is
** another process: a changed pid makes a new identity.
*/
std::mutex gIdentityMutex;
QovezxIdentity gIdentity{};

QovezxIdentity currentIdentity() {
    std::lock_guard<std::mutex> g(gIdentityMutex);
    int64_t pid = static_cast<int64_t>(getpid());
    if (gIdentity.pid != pid) {
        QovezxIdentity id{};
        id.pid = pid;
        id.startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        uint64_t nonce = 0;
        ssize_t n = 0;
        do {
            n = getrandom(&nonce, sizeof nonce, 0);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof nonce))
            nonce = static_cast<uint64_t>(id.startMs) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(pid);
        id.nonce = nonce;
        gIdentity = id;
    }
    return gIdentity;
}

QovStatus ezxLocalIdentity(QovezxExt* x, void* out24) {
    if (x == nullptr || out24 == nullptr) return QOV_S_BADARG;
    QovezxIdentity id = currentIdentity();
    memcpy(out24, &id, sizeof id);
    return QOV_OK;
}

/* This platform's code: 2 for 2-byte kernel characters, 3 for big-endian, else 1. */
uint8_t representationCode() {
    if (sizeof(QOVChar) == 2) return QOVEZX_REP_LE_UTF16;
    const uint16_t probe = 1;
    unsigned char first = 0;
    memcpy(&first, &probe, 1);
    return first == 1 ? QOVEZX_REP_LE_UTF8 : QOVEZX_REP_BE;
}

QovStatus ezxDescribe(QovezxExt* x, void* out24) {
    if (x == nullptr || out24 == nullptr) return QOV_S_BADARG;
    QovezxRepresentation r{};
    r.length = sizeof r;
    r.version = 1;
    r.charBytes = sizeof(QOVChar);
    r.pointerBytes = sizeof(void*);
    r.intBytes = sizeof(int);
    r.longBytes = sizeof(long);
    r.code = representationCode();
    memcpy(out24, &r, sizeof r);
    return QOV_OK;
}

/*
** Copy srcBytes at address into dst by request. Integers and raw bytes
** keep their size; characters widen from 2 to 4 bytes or narrow from 4 to
** 2 (a character above 0xFFFF cannot be narrowed).
*/
QovStatus readerRead(QovezxReader* r, uint32_t request, const void* address, int64_t srcBytes,
                     void* dst, int64_t dstBytes) {
    if (r == nullptr || r->tag != kReaderTag) return QOV_S_BADARG;
    if (srcBytes < 0 || dstBytes < 0) return QOV_S_BADARG;
    if (srcBytes > 0 && (address == nullptr || dst == nullptr)) return QOV_S_BADARG;
    switch (request) {
        case QOVEZX_REQ_INT64:
        case QOVEZX_REQ_INT32: {
            int64_t unit = request == QOVEZX_REQ_INT64 ? 8 : 4;
            if (srcBytes != dstBytes || srcBytes % unit != 0) return QOV_S_BADARG;
            if (srcBytes > 0) memcpy(dst, address, static_cast<size_t>(srcBytes));
            return QOV_OK;
        }
        case QOVEZX_REQ_RAW:
            if (srcBytes != dstBytes) return QOV_S_BADARG;
            if (srcBytes > 0) memcpy(dst, address, static_cast<size_t>(srcBytes));
            return QOV_OK;
        case QOVEZX_REQ_CHARS: {
            if (srcBytes == dstBytes && srcBytes % 2 == 0) {
                if (srcBytes > 0) memcpy(dst, address, static_cast<size_t>(srcBytes));
                return QOV_OK;
            }
            const unsigned char* s = static_cast<const unsigned char*>(address);
            unsigned char* d = static_cast<unsigned char*>(dst);
            if (srcBytes % 2 == 0 && dstBytes == srcBytes * 2) {
                for (int64_t i = 0; i < srcBytes / 2; ++i) {
                    uint16_t c;
                    memcpy(&c, s + 2 * i, 2);
                    uint32_t w = c;
                    memcpy(d + 4 * i, &w, 4);
                }
                return QOV_OK;
            }
            if (srcBytes % 4 == 0 && dstBytes * 2 == srcBytes) {
                for (int64_t i = 0; i < srcBytes / 4; ++i) {
                    uint32_t w;
                    memcpy(&w, s + 4 * i, 4);
                    if (w > 0xFFFF) return QOV_S_BADARG;
                    uint16_t c = static_cast<uint16_t>(w);
                    memcpy(d + 2 * i, &c, 2);
                }
                return QOV_OK;
            }
            return QOV_S_BADARG;
        }
        default:
            return QOV_S_UNSUPPORTED;
    }
}

QovStatus readerClose(QovezxReader* r) {
    if (r == nullptr || r->tag != kReaderTag) return QOV_S_BADARG;
    r->tag = 0;
    delete r;
    return QOV_OK;
}

/*
** A reader for the process of identity. The host is one process: only
** this process's identity is accepted (a blob naming another process is
** never followed into that process's memory).
*/
QovStatus ezxOpenReader(QovezxExt* x, QOVJournal* j, const void* identity, const void* local,
                        QovezxReader** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (x == nullptr || identity == nullptr) return QOV_S_BADARG;
    QovezxIdentity mine = currentIdentity();
    if (memcmp(identity, &mine, sizeof mine) != 0) return QOV_S_UNSUPPORTED;
    if (local != nullptr && memcmp(local, &mine, sizeof mine) != 0) return QOV_S_UNSUPPORTED;
    QovezxReader* r = new (std::nothrow) QovezxReader{};
    if (r == nullptr) return QOV_S_NOMEM;
    r->tag = kReaderTag;
    r->host = r;
    r->close = readerClose;
    r->read = readerRead;
    *out = r;
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qovezx": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovezx_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    auto* x = reinterpret_cast<QovezxExt*>(
        qovh_ext_record_new(h, j, L"QovEzx Pool", sizeof(QovezxExt)));
    if (x == nullptr) return nullptr;
    x->localIdentity = ezxLocalIdentity;
    x->describe = ezxDescribe;
    x->openReader = ezxOpenReader;
    return &x->base;
}
