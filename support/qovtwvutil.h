/*
** Common text and number helpers (qovtwvutil): wide <-> narrow conversion
** into growing buffers, blank stripping, element names, fixed-width digits,
** byte-wise and case-insensitive compares, search, upper-casing, switch
** values, the name hash that deals keys to nodes, and binary search.
** Narrow texts are counted (pointer and byte length) without terminator.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

extern "C" {

/*
** Wide text of len characters to the transcoder's target encoding into
** *buf (capacity *cap bytes). With a pool the size is measured first (one
** byte per character when measuring fails) and a missing or smaller buffer
** is replaced by one of size + 1 bytes when extra is set (room for the
** caller's terminator), size otherwise; *cap receives the new capacity.
** Returns the bytes written, 0 when the conversion failed, -1 when the
** buffer could not be allocated (*buf is then null).
*/
int32_t qovtwvFromQOVCharWithExtra(QOVTranscoder* t, QOVPool* pool, const QOVChar* text,
                                   int64_t len, char** buf, int32_t* cap, int32_t extra);
int32_t qovtwvFromQOVChar(QOVTranscoder* t, QOVPool* pool, const QOVChar* text, int64_t len,
                          char** buf, int32_t* cap);
/* Narrow text of len bytes to wide characters; *cap counts characters. Results as above. */
int32_t qovtwvToQOVChar(QOVTranscoder* t, QOVPool* pool, const char* text, int32_t len,
                        QOVChar** buf, int32_t* cap);

/* Length without trailing blanks (0x20) and NULs. */
int32_t qovtwvStrip(const char* text, int32_t len);
/*
** base "_" index into out (at least 32 bytes, no terminator), formatted by
** the kernel formatter; returns its length, 0 when it would exceed 32
** characters or cannot be formatted. len < 0: base is NUL-terminated.
*/
int32_t qovtwvElementName(char* out, const char* base, int32_t len, int32_t index);
/*
** Exactly width decimal digits of value (not negative) into out, leading
** zeros, higher digits dropped; no terminator. 0x803FC009 for a null out, a
** negative width or value.
*/
QovStatus qovtwvItoaLeadingZeroes(char* out, int32_t width, int32_t value);
/* 0 when the first n bytes are equal; else the collation's result or the unsigned byte difference. */
int32_t qovtwvComp(QOVCollator* coll, const char* t1, const char* t2, int32_t n);
/* As qovtwvComp ignoring case (collation mode 2, or the ASCII rule). */
int32_t qovtwvCompup(QOVCollator* coll, const char* t1, const char* t2, int32_t n);
/* Decimal value of the leading digits (at most len characters); 0 when none. */
int32_t qovtwvChar2int(const char* text, int32_t len);
/* Position of the first byte equal to ch, or -1. */
int32_t qovtwvStrpos(const char* text, int32_t len, char ch);
/*
** Position of the first occurrence of pat in text, or -1. exact 0 compares
** the upper-cased text (the caller gives pat upper-cased); the caller's
** text is not changed. An empty pattern gives 0.
*/
int32_t qovtwvStrndx(QOVCollator* coll, const char* text, int32_t tlen, const char* pat,
                     int32_t plen, int32_t exact);
/* Copy src to dst (when they differ) and upper-case dst in place. */
void qovtwvUpcase(QOVCollator* coll, const char* src, char* dst, int32_t len);
/* Switch value: decimal, or hexadecimal after an X; upper-cases text in place. */
uint64_t qovtwvStr2Uint(QOVChar* text, int64_t len);
/* MurmurHash3 x86_32 (seed 0) of the bytes modulo size; 0 for size 0 or a null text. */
uint32_t namehash_murmur3(const void* bytes, int32_t len, uint32_t size);
/* Index of an element equal to value in the ascending array, -1 when none, -2 for a null array. */
int64_t qovtwvFindIndexInSortedArray(const double* a, int64_t count, double value);

}  // extern "C"
