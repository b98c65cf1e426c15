/*
** Status texts by family: the kernel's own codes, the file service, the
** random-number library, the message catalogue (asked through the
** catalogue registered for its group) and generic texts for the rest.
** Journals' StatusToBuf/StatusToJnl and the handle's statusBuff call
** qovh_vstatus.
*/
#include <cstdarg>

#include "kernel_impl.h"
#include "qov/ext/qovexml.h"

/* Defined in wideformat.cpp. */
QovStatus qovh_vformat_typed(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen,
                             const char* types, QOVChar* buf, int64_t cap,
                             int64_t* outLen, va_list ap);
QovStatus qovh_vformat_counted(QovhKernel* k, const QOVChar* fmt, int64_t fmtLen, const char* types, int32_t count,
                               QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap);
ExtensionRec* qovh_format_catalogue(QovhKernel* k, int32_t group);

namespace {

/* A status and its text; a text takes the caller's arguments in its directives. */
struct StatusText {
    QovStatus      code;   /* the status */
    const QOVChar* text;   /* its text */
};

/* The kernel family and the other codes kernel.h names. No arguments. */
const StatusText kKernelTexts[] = {
    {QOV_S_NOMEM, L"Memory could not be allocated."},
    {QOV_S_FAILED, L"The operation failed."},
    {QOV_S_UNSUPPORTED, L"The operation is not supported or the data is not available."},
    {QOV_S_BADARG, L"A required argument is missing or invalid."},
    {QOV_S_TIMEOUT, L"The wait ran out of time."},
    {QOV_S_GAVEUP, L"The other side gave up."},
    {QOV_S_EOD, L"End of data."},
    {QOV_S_NOMSG, L"There is no message with that number."},
    {QOV_S_OTHERTYPE, L"The setting holds a value of another type."},
    {QOV_S_TOOSMALL, L"The buffer is too small."},
    {QOV_S_NOTSET, L"The setting is not set."},
    {QOV_S_NOLANG, L"The language service is not available."},
    {QOV_S_SINKREFUSED, L"The line sink could not be attached."},
    {QOVEXML_S_SYNTAX, L"The XML document is not well-formed."},
};

/* File service: status 0x80BFE801 + k; null where k has no meaning of its own. */
const QOVChar* const kIoeTexts[] = {
    L"File not found.",                          /* 0x00 */
    L"Directory not found.",
    L"Insufficient authorization.",
    L"Unsupported or invalid flags.",
    L"Invalid file name.",
    L"Invalid host information.",
    L"File locked by another user.",
    L"Unexpected file service error.",
    L"File could not be deleted.",               /* 0x08 */
    L"End of file.",
    L"Write to a file opened for input.",
    L"No disk space for the write.",
    L"No disk space to create the file.",
    L"Invalid file handle.",
    L"Record truncated.",
    L"Invalid record format.",
    L"Disk full or quota exceeded.",             /* 0x10 */
    L"Path too long.",
    L"Invalid path.",
    L"Function not supported.",
    L"Host-specific error.",
    L"Path not found.",
    L"Device not ready.",
    L"Not a directory.",
    L"Invalid open mode.",                       /* 0x18 */
    L"Invalid access pattern.",
    L"Invalid data length.",
    L"Invalid record modifier.",
    L"Directory not empty.",
    L"File already exists.",
    L"A directory cannot be copied.",
    L"Buffer too small.",
    L"Directory given as a file.",               /* 0x20 */
    L"File cannot be moved to another device.",
    L"Invalid file position.",
    L"Unsupported lock type.",
    L"At the top of the directory tree.",
    L"File is empty.",
    L"Files to rename differ in type.",
    L"Insufficient system resources.",
    L"Undefined device name.",                   /* 0x28 */
    L"Bad parameter.",
    L"Too many open files.",
    nullptr,
    nullptr,
    L"Pipe command failed.",
    L"Pipe command returned an error.",          /* 0x2E */
};
constexpr int kIoeCount = sizeof(kIoeTexts) / sizeof(kIoeTexts[0]);
static_assert(kIoeCount == 0x2F);

/*
** Random-number library. The arguments, in the order the library passes
** them: generator names of streams are wide texts (%s), generator labels and
** short names narrow texts (%hs), seeds, limits and stream numbers unsigned
** 64-bit (%llu), requested values doubles (%.17g), text lengths int before
** their counted text (%.*S).
*/
const StatusText kRandomTexts[] = {
    {0x8C7FE80Au, L"The random-number stream was never initialised."},
    {0x8C7FE80Bu, L"Unrecognised generator name; MTHYBRID is used."},
    {0x8C7FE80Cu, L"The hardware generator is not available on this processor; MTHYBRID is used."},
    {0x8C7FE80Du, L"A seed was given to a generator that takes none."},
    {0x8C7FE80Fu, L"A stream number was given to a generator without streams."},
    {0x8C7FE810u, L"The stream number is negative, not integral or above the generator's limit."},
    /* name, seed (double) */
    {0x8C7FE817u, L"The generator %s takes no seed; the seed %.17g is ignored."},
    /* largest seed, name, seed, seed, seed asked for (double) */
    {0x8C7FE818u, L"Seeds go up to %llu: the generator %s uses the seed %llu (0x%llX) in place of "
                  L"the seed asked for, %.17g."},
    /* limit, value (double), result (double) */
    {0x8C7FE819u, L"Mapping to 1..%llu turned %.17g into %.17g, outside that range."},
    /* name, stream number (double) */
    {0x8C7FE81Au, L"The generator %s has no streams; the stream number %.17g is ignored."},
    /* largest stream number, name, stream asked for (double) */
    {0x8C7FE81Bu, L"Stream numbers go up to %llu: the generator %s cannot take the stream number %.17g."},
    /* stream number, limit, name */
    {0x8C7FE81Cu, L"The stream number %llu is above the limit %llu of the generator %s."},
    /* label */
    {0x8C7FE828u, L"Random numbers from %hs."},
    /* label, seed, seed */
    {0x8C7FE829u, L"Random numbers from %hs with the seed %llu (0x%llX)."},
    /* label, seed, seed, stream number, stream number */
    {0x8C7FE82Au, L"Random numbers from %hs with the seed %llu (0x%llX), stream %llu (0x%llX)."},
    /* label */
    {0x8C7FE851u, L"Generator %hs described."},
    /* short name, state size (int64) */
    {0x8C7FE852u, L"Generator %hs keeps %lli bytes of state."},
    /* text length, text, setting-name length, setting name, lowest, highest (int64) */
    {0x8C7FE8C8u, L"The value '%.*S' of the setting %.*S is not an integer from %lli to %lli."},
    /* text length, text, setting-name length, setting name */
    {0x8C7FE8C9u, L"The value '%.*S' of the setting %.*S is not one of the words it accepts."},
    /* setting-name length, setting name */
    {0x8C7FE8CAu, L"The limit %.*S has been reached; messages it counts are no longer written."},
};

/*
** The optimiser family (0x823FC0xx), the statuses of the method
** language's NLPOPT: the function name or the objective's name (narrow
** text, counted where %.*hs), argument numbers and counts (int), element
** counts (long long) and option values (double).
*/
constexpr QovStatus kOptimiserFamily = 0x823FC000u;
const StatusText kOptimiserTexts[] = {
    /* function name */
    {0x823FC034u, L"The %hs function requires at least five arguments."},
    {0x823FC035u, L"The first argument to the %hs function must be a character literal naming the objective function."},
    /* objective name */
    {0x823FC036u, L"The objective function %.*hs was not found among the compiled functions."},
    /* argument 5's source text */
    {0x823FC037u, L"The fifth argument to NLPOPT, %.*hs, must be a numeric array with contiguous elements or a reference."},
    /* parameter number */
    {0x823FC038u, L"Parameter %d of the objective function is an array, but the argument passed to it is not."},
    {0x823FC039u, L"Parameter %d of the objective function is numeric, but the argument passed to it is not."},
    {0x823FC03Au, L"Parameter %d of the objective function is character, but the argument passed to it is not."},
    /* function name */
    {0x823FC03Bu, L"The optimisation service for %hs could not be loaded, could not make an optimiser, or refused "
                  L"the problem."},
    /* objective name, its parameter count */
    {0x823FC03Du, L"Too few arguments for the objective function %.*hs: its %d parameters take the arguments "
                  L"from the fifth on."},
    {0x823FC03Eu, L"Too many arguments for the objective function %.*hs: its %d parameters take the arguments "
                  L"from the fifth on."},
    /* argument number, its source text, its element count, the decision variables */
    {0x823FC03Fu, L"Argument %d of NLPOPT, %.*hs, has %lld elements; the bounds need one per decision variable, %d."},
    /* the value given */
    {0x823FC040u, L"The maximum number of iterations %.17g is below 1; 100 is used."},
    {0x823FC041u, L"The tolerance %.17g is negative; 1E-6 is used."},
    {0x823FC042u, L"The print level %.17g is neither 0 nor 1; 0 is used."},
};

const QOVChar* find(const StatusText* table, int n, QovStatus st) {
    for (int i = 0; i < n; ++i)
        if (table[i].code == st) return table[i].text;
    return nullptr;
}

/* The block table library's statuses of the second group. */
const StatusText kGroup2Texts[] = {
    {0x84BFC803u,
     L"Memory, the helper channel, the host names or the split-row collector could not be had for the table."},
    {0x84BFC809u, L"A table in the distributed store could not be read or written."},
    {0x84BFC830u, L"The data-node helper could not finish this node's file of the table."},
    {0x84BFC833u, L"The WHERE clause of the table read does not compile: %.*hs"},
    {0x84BFC834u, L"A variable of the WHERE clause of the table read cannot be resolved: %.*hs"},
    {0x84BFC836u, L"The name-node helper could not join the nodes' files into the table."},
    {0x84BFC837u, L"The name-node helper could not delete the nodes' files of the table."},
    {0x84BFC839u, L"A block of the table has no Captain left that can read it."},
    {0x84BFC83Au, L"A block of the table has no replica on a machine of the grid that can be read."},
    {0x84BFC83Eu, L"The WHERE clause names %hs, which is no column of the table."},
    {0x84BFC842u, L"The helper of this node has no writer for the table."},
    {0x84BFC847u, L"The table was refused, or a node with rows could not start its file."},
    {0x84BFC850u, L"The table with every column was refused, or a node with rows could not start its file."},
    {0x84BFC85Bu, L"The service information of the name-node helper could not be read."},
    {0x84BFC890u,
     L"A block of a table in the distributed store is damaged: its header, chunks or cipher bytes do not fit."},
    {0x84BFC92Cu, L"Mapping the next block of the table would take the process past its size limit."},
    {0x84BFC9DCu, L"A chunk of the table's rows could not be compressed."},
    {0x84BFC9E2u, L"A block of a compressed table holds no chunk."},
    {0x84BFC9E6u, L"The helper's protocol is too old to write compressed tables."},
    {0x84BFC9FDu, L"The file of a table in the distributed store could not be created."},
    {0x84BFCA0Eu, L"The cipher extension cannot be loaded."},
    {0x84BFCA0Fu, L"No cipher key could be made for the table."},
    {0x84BFCA10u, L"The cipher returned another length than it was given."},
    {0x84BFCA11u, L"The table is enciphered and no key material was given or made."},
    {0x84BFCA13u,
     L"A block of the table does not decipher to its checksum: the password is wrong or the block is damaged."},
    {0x84BFCA14u, L"A block of the table has an encryption trailer of a later version."},
    {0x84BFCA15u, L"The helper's protocol is too old to write enciphered tables."},
    {0x84BFCA16u, L"The table password cannot be converted."},
    {0x84BFCA17u,
     L"No table password: the password file cannot be read, is empty, or its first line is empty or blank."},
    {0x84BFCA18u, L"The table password is longer than 64 bytes."},
    {0x84BFCA19u, L"The table password file holds more than white space after its first line."},
};

/* A host text with arguments of the host's own (generic texts). */
QovStatus own(QovhKernel* k, QOVChar* buf, int64_t cap, int64_t* outLen, const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = qovh_vformat(k, fmt, 0, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

/* The catalogue's GetQOVMessage: (record, n, out text, out type letters or null). */
typedef QovStatus (*GetQOVMessageFn)(ExtensionRec* rec, int32_t n, const QOVChar** text,
                                     const char** types);

}  // namespace

/*
** The text of status st, formatted with the caller's arguments, into buf
** (as qovh_vformat: NUL-terminated when cap > 0, *outLen the full length,
** QOV_S_TOOSMALL when cut). Catalogue messages are read through the
** catalogue registered for group 151 and their arguments by the message's
** type letters; codes without a text get a generic text with the code.
** count is the number of arguments the caller passed (-1: not known): no
** more are read, and a directive left without one is printed as it stands.
*/
QovStatus qovh_vstatus_counted(QovhKernel* k, QovStatus st, int32_t count, QOVChar* buf, int64_t cap, int64_t* outLen,
                               va_list ap) {
    if (st == QOV_OK) return own(k, buf, cap, outLen, L"Success.");

    if (st > QOV_FAMILY_CATALOGUE && st <= (QOV_FAMILY_CATALOGUE | 0x7FFu)) {
        int32_t n = static_cast<int32_t>(st - QOV_FAMILY_CATALOGUE);
        ExtensionRec* rec = qovh_format_catalogue(k, QOV_CATALOGUE_GROUP);
        if (rec != nullptr) {
            GetQOVMessageFn get = reinterpret_cast<GetQOVMessageFn>(qovExtWords(rec)[0]);
            const QOVChar* text = nullptr;
            const char* types = nullptr;
            if (get != nullptr && get(rec, n, &text, &types) == QOV_OK && text != nullptr)
                return qovh_vformat_counted(k, text, 0, types, count, buf, cap, outLen, ap);
        }
        return own(k, buf, cap, outLen, L"Message %d of group %d.", n, QOV_CATALOGUE_GROUP);
    }
    if (st > QOV_FAMILY_GROUP2 && st <= (QOV_FAMILY_GROUP2 | 0x7FFu)) {
        const QOVChar* text = find(kGroup2Texts, sizeof(kGroup2Texts) / sizeof(kGroup2Texts[0]), st);
        if (text != nullptr) return qovh_vformat_counted(k, text, 0, nullptr, count, buf, cap, outLen, ap);
        return own(k, buf, cap, outLen, L"Message %d of the grid message group.",
                   static_cast<int>(st - QOV_FAMILY_GROUP2));
    }

    if ((st & 0xFFFFF000u) == QOV_FAMILY_KERNEL || st == QOV_S_SINKREFUSED) {
        const QOVChar* text = find(kKernelTexts, sizeof(kKernelTexts) / sizeof(kKernelTexts[0]), st);
        if (text != nullptr) return qovh_vformat_counted(k, text, 0, nullptr, count, buf, cap, outLen, ap);
        return own(k, buf, cap, outLen, L"Unknown kernel status 0x%08X.", st);
    }
    if ((st & 0xFFFFFF00u) == QOV_FAMILY_IOE) {
        uint32_t i = st - (QOV_FAMILY_IOE + 1);
        if (st > QOV_FAMILY_IOE && i < static_cast<uint32_t>(kIoeCount) && kIoeTexts[i] != nullptr)
            return qovh_vformat_counted(k, kIoeTexts[i], 0, nullptr, count, buf, cap, outLen, ap);
        return own(k, buf, cap, outLen, L"File service status 0x%08X.", st);
    }
    if ((st & 0xFFFFFF00u) == QOV_FAMILY_RANDOM) {
        const QOVChar* text = find(kRandomTexts, sizeof(kRandomTexts) / sizeof(kRandomTexts[0]), st);
        if (text != nullptr) return qovh_vformat_counted(k, text, 0, nullptr, count, buf, cap, outLen, ap);
        return own(k, buf, cap, outLen, L"Random-number library status 0x%08X.", st);
    }
    if ((st & 0xFFFFFF00u) == kOptimiserFamily) {
        const QOVChar* text = find(kOptimiserTexts, sizeof(kOptimiserTexts) / sizeof(kOptimiserTexts[0]), st);
        if (text != nullptr) return qovh_vformat_counted(k, text, 0, nullptr, count, buf, cap, outLen, ap);
        return own(k, buf, cap, outLen, L"Optimisation status 0x%08X.", st);
    }
    if (st & 0x80000000u) return own(k, buf, cap, outLen, L"Host status 0x%08X.", st);
    return own(k, buf, cap, outLen, L"Status 0x%08X.", st);
}

QovStatus qovh_vstatus(QovhKernel* k, QovStatus st, QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap) {
    return qovh_vstatus_counted(k, st, -1, buf, cap, outLen, ap);
}
