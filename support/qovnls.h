/*
** Unicode character classes (qovnlsis*): the language service of the
** kernel handle answers above U+007F when it has its Unicode database,
** otherwise the built-in Unicode 9.0 range tables decide; the ASCII range
** is answered from the ASCII class table. Used by the wide-text helpers,
** hash tables, text utilities and the interval parser.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* General-category bits of a class mask, as the language service reads them. */
enum : uint32_t {
    QOVNLS_LU = 1u << 0,  QOVNLS_LL = 1u << 1,  QOVNLS_LT = 1u << 2,  QOVNLS_MN = 1u << 3,
    QOVNLS_MC = 1u << 4,  QOVNLS_ME = 1u << 5,  QOVNLS_ND = 1u << 6,  QOVNLS_NL = 1u << 7,
    QOVNLS_NO = 1u << 8,  QOVNLS_ZS = 1u << 9,  QOVNLS_ZL = 1u << 10, QOVNLS_ZP = 1u << 11,
    QOVNLS_CC = 1u << 12, QOVNLS_CF = 1u << 13, QOVNLS_CS = 1u << 14, QOVNLS_CO = 1u << 15,
    QOVNLS_CN = 1u << 16, QOVNLS_LM = 1u << 17, QOVNLS_LO = 1u << 18, QOVNLS_PC = 1u << 19,
    QOVNLS_PD = 1u << 20, QOVNLS_PS = 1u << 21, QOVNLS_PE = 1u << 22, QOVNLS_PI = 1u << 23,
    QOVNLS_PF = 1u << 24, QOVNLS_PO = 1u << 25, QOVNLS_SM = 1u << 26, QOVNLS_SC = 1u << 27,
    QOVNLS_SK = 1u << 28, QOVNLS_SO = 1u << 29,
    QOVNLS_HEXLETTER = 1u << 30,   /* the letters A-F and a-f */
};

/* The mask each class hands to the language service. */
inline constexpr uint32_t QOVNLS_MASK_DIGIT  = 0x40u;
inline constexpr uint32_t QOVNLS_MASK_LOWER  = 0x2u;
inline constexpr uint32_t QOVNLS_MASK_UPPER  = 0x1u;
inline constexpr uint32_t QOVNLS_MASK_ALPHA  = 0x60007u;
inline constexpr uint32_t QOVNLS_MASK_ALNUM  = 0x60047u;
inline constexpr uint32_t QOVNLS_MASK_XDIGIT = 0x40u;
inline constexpr uint32_t QOVNLS_MASK_PUNCT  = 0x3F80000u;
inline constexpr uint32_t QOVNLS_MASK_GRAPH  = 0xFFFE81FFu;
inline constexpr uint32_t QOVNLS_MASK_PRINT  = 0x3FFE03FFu;
inline constexpr uint32_t QOVNLS_MASK_CNTRL  = 0x3C00u;

/* Bidirectional classes of the ASCII class table. */
enum : int32_t {
    QOVNLS_BIDI_L = 0, QOVNLS_BIDI_R, QOVNLS_BIDI_EN, QOVNLS_BIDI_ES, QOVNLS_BIDI_ET,
    QOVNLS_BIDI_AN, QOVNLS_BIDI_CS, QOVNLS_BIDI_B, QOVNLS_BIDI_S, QOVNLS_BIDI_WS,
    QOVNLS_BIDI_ON, QOVNLS_BIDI_LRE, QOVNLS_BIDI_LRO, QOVNLS_BIDI_AL, QOVNLS_BIDI_RLE,
    QOVNLS_BIDI_RLO, QOVNLS_BIDI_PDF, QOVNLS_BIDI_NSM, QOVNLS_BIDI_BN, QOVNLS_BIDI_FSI,
    QOVNLS_BIDI_LRI, QOVNLS_BIDI_RLI, QOVNLS_BIDI_PDI,
};

/*
** Class tests: nonzero when the code point is in the class. The ASCII and
** built-in paths answer exactly 1 or 0; the service's answer is passed on.
*/
int32_t qovnlsisdigit(uint32_t c);
int32_t qovnlsislower(uint32_t c);
int32_t qovnlsisupper(uint32_t c);
int32_t qovnlsisalpha(uint32_t c);
int32_t qovnlsisalnum(uint32_t c);
int32_t qovnlsisxdigit(uint32_t c);
int32_t qovnlsispunct(uint32_t c);
int32_t qovnlsisgraph(uint32_t c);
int32_t qovnlsisprint(uint32_t c);
int32_t qovnlsiscntrl(uint32_t c);
/* White space by its 11 fixed ranges; never asks the service. */
int32_t qovnlsisspace(uint32_t c);

/* The language service of Exported_QOVHandle, null when there is none. */
QOVLangService* qovnlsService();

/*
** A case-folding object of the language service upper-cases and compares
** kernel (wide) texts. Narrow texts of the object's encoding reach it
** through a pair of transcoders, made once and kept beside the object.
*/
struct QovnlsNarrowFold {
    QOVCollator*   fold;      /* the case-folding object */
    QOVTranscoder* toWide;    /* the object's encoding -> kernel text */
    QOVTranscoder* fromWide;  /* kernel text -> the object's encoding */
};

/* Outcomes of the narrow folding operations. */
enum : int32_t {
    QOVNLS_FOLD_OK        = 0,  /* done through the object */
    QOVNLS_FOLD_NOCONVERT = 1,  /* the text does not convert; nothing changed */
    QOVNLS_FOLD_NOMEM     = 2,  /* no memory for a long text's conversion */
};

/*
** Makes the two transcoders for the object's encoding through the kernel
** handle's language service. False (and *out all null) when fold is null
** or either cannot be made.
*/
bool qovnlsNarrowFoldOpen(QOVCollator* fold, QovnlsNarrowFold* out);
/* Destroys the transcoders (not the object, which stays the caller's); a zeroed record is ignored. */
void qovnlsNarrowFoldClose(QovnlsNarrowFold* f);
/*
** Upper-cases n bytes of narrow text in place: the text is converted to
** kernel text, upper-cased by the object and converted back. When a
** conversion fails or the upper-cased text takes another number of bytes,
** the text is left as it was and QOVNLS_FOLD_NOCONVERT is returned.
*/
int32_t qovnlsNarrowFoldUpcase(const QovnlsNarrowFold* f, char* text, int64_t n);
/*
** Compares two narrow texts ignoring case through the object (mode
** QOV_COLL_IGNORECASE); *result gets <0, 0 or >0. QOVNLS_FOLD_NOCONVERT
** when either text does not convert.
*/
int32_t qovnlsNarrowFoldCompare(const QovnlsNarrowFold* f, const char* a, int64_t la, const char* b,
                                int64_t lb, int32_t* result);
/* As qovnlsNarrowFoldCompare in the object's compare mode given (QOV_COLL_EXACT, ...). */
int32_t qovnlsNarrowCompare(const QovnlsNarrowFold* f, const char* a, int64_t la, const char* b, int64_t lb,
                            int32_t mode, int32_t* result);
