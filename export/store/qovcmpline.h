/*
** The method-line cipher: stored method lines of export version 59 on are
** enciphered line by line through the record scrambler, with a key set
** read from the setting "OSENV.TAVREL_METHODKEYS". This is obfuscation, not
** protection. The export writers and the method loader sefrane call it.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"
#include "zscode.h"

extern "C" {

/* The output of one run of lines; the caller zero-fills it and sets the pool. */
struct CipherLineBuffer {
    uint8_t* data;      /* output bytes, null until the first call */
    int64_t  capacity;  /* bytes at data */
    int64_t  length;    /* bytes of the last result */
    QOVPool* pool;      /* pool of data */
    /* tables of qovcmpLineBufferTables: x^d mod a for x < a, then mod b, N = a * b */
    uint32_t* powers = nullptr;
    uint32_t splitA = 0, splitB = 0, splitInv = 0, powersKey = 0, powersModulus = 0;
};

/* The setting of the key set ("N:e:d": (N, e) enciphers, (N, d) deciphers) and its default. */
inline constexpr const wchar_t* QOVCMP_METHODKEYS_SETTING = L"OSENV.TAVREL_METHODKEYS";
inline constexpr uint32_t QOVCMP_METHODKEYS_DEFAULT[3] = {4292870399u, 65537u, 1475213633u};

/*
** The key set of method lines: the setting when set, else the default.
** 0, or 1 when the setting is not of the form, N lies outside 2^24..2^32-1,
** e or d is 0, or a fixed sample does not come back (the set is then zero).
** A changed key cannot read the lines written under the old one.
*/
int32_t qovcmpMethodKeys(ZscodeKeySet* out);

/* Enciphers one line into the buffer; 0, or 1 (empty buffer) without memory or above 65535 bytes. */
int32_t qovcmpObfuscateLine(CipherLineBuffer* buf, const ZscodeKeySet* keys, const uint8_t* text, int64_t len);

/*
** Deciphers one stored line into the buffer; 0, or 1 without memory (empty
** buffer) or for a damaged line (a length that is not the one the stored
** bytes hold, or a header that does not match the text; length 0).
*/
int32_t qovcmpDeobfuscateLine(CipherLineBuffer* buf, const ZscodeKeySet* keys, const uint8_t* text, int64_t len);

/*
** Readies the buffer for many lines under the key set: when the modulus is
** a product of two coprime factors below 2^17, the deciphering powers of
** each factor are tabled once and a line then costs two look-ups a group;
** the lines come out as without the tables. 0, or 1 when the modulus does
** not split so or the tables cannot be had (lines are still deciphered).
*/
int32_t qovcmpLineBufferTables(CipherLineBuffer* buf, const ZscodeKeySet* keys);

/* Frees the buffer's bytes into its pool and empties it. */
void qovcmpLineBufferFree(CipherLineBuffer* buf);

}  // extern "C"
