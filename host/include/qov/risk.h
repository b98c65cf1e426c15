/*
** The host risk engine: the risk session, the common header of in-memory
** risk objects, case-blind symbol tables per object type with their
** deltas chains, names, the error state, the counterparty and mitigation
** set-up and the filter records. Implemented in host/riskengine (part of
** libquvirel); the environment store of the procedure libraries calls it.
** The declarations live in one header per concern, all included here.
*/
#pragma once

#include "qov/risk_cpty.h"
#include "qov/risk_filters.h"
#include "qov/risk_methods.h"
#include "qov/risk_objects.h"
#include "qov/risk_session.h"
#include "qov/risk_symbols.h"
#include "qov/risk_typeops.h"

#include <cstdint>

/* Bytes of a name the row index looks at. */
inline constexpr int64_t RSK_NAME_HASH_BYTES = 1024;

/*
** The row index's hash of a name (len bytes, at most the first 1024
** looked at), upper-cased: h = 1, then per pair of bytes (a, b)
** h = a * 1021 + h * 1042441 + b, and a last odd byte c gives
** h = h * 1021 + c, in unsigned 64-bit arithmetic.
*/
inline uint64_t rskNameHash(const char* text, int64_t len) {
    if (len > RSK_NAME_HASH_BYTES) len = RSK_NAME_HASH_BYTES;
    auto up = [](char c) {
        return static_cast<uint64_t>(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    };
    uint64_t h = 1;
    int64_t i = 0;
    for (; i + 1 < len; i += 2) h = up(text[i]) * 1021u + h * 1042441u + up(text[i + 1]);
    if (i < len) h = h * 1021u + up(text[i]);
    return h;
}
