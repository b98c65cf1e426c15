/*
** qoveeam, the host's cipher, loaded by name ("qoveeam"). One cipher,
** "AESNOPAD": AES-256 in CBC mode without padding, on byte ranges that are
** multiples of 16. The key record's key gives the first 32 of its bytes
** as the AES key (at least 32 are needed); the salt, when the record has
** one, is the 16-byte initial value, else 16 zero bytes. Every range is
** enciphered from that initial value afresh. A cipher keeps a copy of
** its key, wiped when the key changes and when the cipher is destroyed.
*/
#pragma once

#include "qov/extension.h"

extern "C" {

/* The key-setting record (72 bytes). */
struct QoveeamKey {
    const void* key;    /* 0 */
    int64_t keyLength;  /* 8 */
    const void* salt;   /* 16: null or saltLength 0: 16 zero bytes */
    int64_t saltLength; /* 24: 0 or 16 */
    uint8_t zero[40];   /* 32 */
};
static_assert(sizeof(QoveeamKey) == 72);

struct QoveeamCipher;

struct QoveeamExt {
    ExtensionRec base; /* 0: tag "nevo", versions 1.0.0 */
    /* A cipher by its wide name of nameLength characters; only "AESNOPAD" is known (QOV_S_UNSUPPORTED). */
    QovStatus (*create)(QoveeamExt* x, const QOVChar* name, int32_t nameLength, QOVJournal* j,
                        QoveeamCipher** out);                     /* 80 */
    QovStatus (*destroy)(QoveeamCipher* c);                       /* 88: null accepted */
    QovStatus (*setKey)(QoveeamCipher* c, const QoveeamKey* key); /* 96 */
    /*
    ** Encipher n bytes (a multiple of 16, n >= 0): *out is the cipher's own
    ** buffer, valid until the next call on the cipher or its destruction,
    ** *outLength its length. QOV_S_BADARG for a bad n or no key.
    */
    QovStatus (*encrypt)(QoveeamCipher* c, const void* in, int64_t n, const uint8_t** out,
                         int64_t* outLength); /* 104 */
    /*
    ** Decipher n bytes into out (room for n): *outLength the bytes given,
    ** *remainder the bytes of in left over (0 for a multiple of 16).
    */
    QovStatus (*decrypt)(QoveeamCipher* c, const void* in, int64_t n, void* out, int64_t* outLength,
                         int64_t* remainder); /* 112 */
};
static_assert(offsetof(QoveeamExt, decrypt) == 112);

}  // extern "C"
