/*
** Internal to the compiler object of dorvex: the casts between the public
** handles and the records, the extension's private record, the operation
** table and the operations it lists, shared by dvx_compiler.cpp and its
** symbols, storage, calls and exec pieces. Not included elsewhere.
*/
#pragma once

#include <string>

#include "dvx_impl.h"
#include "hostutil.h"

/* Internal to the library: none of it is exported. */
#pragma GCC visibility push(hidden)

namespace dvx {

// Adds 7 and clears the low three bits, which gives the next multiple of 8: 13 becomes 20 and then
// 16, while 16 becomes 23 and falls back to 16. The sum is formed in 64 bits but the result is cut
// to 32, so n has to stay well below 4 GiB.
inline uint32_t round8(uint64_t n) { return uint32_t((n + 7) & ~uint64_t(7)); }

/* Wide text of UTF-8 bytes (bad bytes become U+FFFD). */
std::wstring widen(const std::string& s);
/* The symbol key of a name: its upper case. */
std::string keyOf(const char* name, int64_t len);
/* A name of 1 to 256 bytes without NUL, blank or semicolon. */
bool validName(const char* name, int64_t len);

// These casts change the type and nothing else, because a public handle is the address of the
// record itself. A null handle stays null, so an operation may cast first and test afterwards.
inline Compiler* C(DvxCompiler* c) { return reinterpret_cast<Compiler*>(c); }
inline Symbol* S(DvxSymbol* s) { return reinterpret_cast<Symbol*>(s); }
inline Exec* E(DvxExec* e) { return reinterpret_cast<Exec*>(e); }
// The way back from S: the same address under its public type.
inline DvxSymbol* pub(Symbol* s) { return reinterpret_cast<DvxSymbol*>(s); }

/*
** The unit of c's list (methods, functions) keyed as name that also passes
** keep, as the caller's handle type; null for no compiler, a bad name or none.
*/
template <typename Handle, typename Unit, typename Keep>
Handle* unitByName(DvxCompiler* cc, std::vector<std::unique_ptr<Unit>> Compiler::*list, const char* name, int64_t len,
                   Keep keep) {
    Compiler* c = C(cc);
    // The name is checked before keyOf turns it into a string, and the compiler before its list is
    // read.
    if (c == nullptr || !validName(name, len)) return nullptr;
    std::string k = keyOf(name, len);
    // The member pointer picks the vector, so one body serves lists of different unit types. The
    // scan follows list order: if two units share a key and both pass keep, the earlier one is
    // returned.
    for (auto& u : c->*list)
        if (u->key == k && keep(*u)) return reinterpret_cast<Handle*>(u.get());
    return nullptr;
}

// A pointer to this record can stand for a pointer to its first member and the other way round; a
// member put ahead of pub would shift the address that callers hold.
struct DorvexPriv {
    DorvexExt pub; /* first: what callers see */
    QOVHandle* h;  /* the kernel handle the extension was loaded with */
};

// A const object at namespace scope has internal linkage by default; extern gives the sources that
// include this header one shared table.
extern const DvxApi kApi;

/* Compiler object and program (dvx_compiler.cpp) */

DvxCompiler* opCreate(ExtensionRec* ext, const DvxCreateParams* p, void* executor) noexcept;
// The operations are noexcept, so an exception that reached the edge of one would end the process
// through std::terminate. A failure the caller is to handle has to come back as a status or a
// null.
QovStatus opDestroy(DvxCompiler* cc) noexcept;
QovStatus opSetupLibrary(DvxCompiler* cc) noexcept;
QovStatus opSetupSlots(DvxCompiler* cc) noexcept;
QovStatus opSetMode(DvxCompiler* cc, int32_t mode, int32_t on) noexcept;
QovStatus opPushText(DvxCompiler* cc, const char* text, int64_t len) noexcept;
QovStatus opPushTextAt(DvxCompiler* cc, const char* text, int64_t len, int32_t line, int32_t column) noexcept;
QovStatus opPushBody(DvxCompiler* cc, const char* name, int64_t nameLen, int32_t kind, const char* body,
                     int64_t bodyLen) noexcept;
QovStatus opPushPrototype(DvxCompiler* cc, QoveitemItem* item) noexcept;
QovStatus opParse(DvxCompiler* cc) noexcept;
QovStatus opSubmit(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept;
QovStatus opAllocate(DvxCompiler* cc) noexcept;
QovStatus opGenerate(DvxCompiler* cc, const char* listFile, int32_t write, int32_t keep) noexcept;
QovStatus opSetFormatXml(DvxCompiler* cc, const QOVChar* text, int64_t len) noexcept;
DvxMethod* opMethodByName(DvxCompiler* cc, const char* name, int64_t len) noexcept;
DvxMethod* opFirstMethod(DvxCompiler* cc) noexcept;
DvxMethod* opNextMethod(DvxCompiler* cc, DvxMethod* mm) noexcept;
const char* opMethodName(DvxMethod* mm, int32_t* len) noexcept;
int32_t opMethodKind(DvxMethod* mm) noexcept;
int32_t opMethodHidden(DvxMethod* mm) noexcept;
int32_t opMethodAssigns(DvxMethod* mm, const char* name, int64_t len) noexcept;
QovStatus opSetMethodHidden(DvxMethod* mm, int32_t hidden) noexcept;
const char* opCompilingMethod(DvxCompiler* cc, int32_t* len) noexcept;
QovStatus opLastError(DvxCompiler* cc, int32_t* line, int32_t* column, char* buf, int64_t cap) noexcept;

/* Symbols (dvx_compiler_symbols.cpp) */

void* opScope(DvxCompiler* cc) noexcept;
DvxSymbol* opFindSymbol(DvxCompiler* cc, const char* name, int64_t len, void* scope) noexcept;
DvxSymbol* opDeclareSymbol(DvxCompiler* cc, const char* name, int64_t len, char type, char shape) noexcept;
DvxSymbol* opDeclareConstant(DvxCompiler* cc, const char* name, int64_t len, double value) noexcept;
QovStatus opSetCharLength(DvxSymbol* ps, int32_t length) noexcept;
QovStatus opAliasSymbol(DvxSymbol* pa, DvxSymbol* pt) noexcept;
QovStatus opSetState(DvxSymbol* ps, uint8_t state) noexcept;
int32_t opStateTest(DvxSymbol* ps, uint8_t mask) noexcept;
QovStatus opSetMatrixCount(DvxSymbol* ps, int64_t count) noexcept;
QovStatus opSetArrayDimension(DvxSymbol* ps, int64_t count) noexcept;
QovStatus opSetArrayDimensions(DvxSymbol* ps, int64_t rows, int64_t cols) noexcept;
QovStatus opDeclareArrayElement(DvxSymbol* pa, const char* name, int64_t len, int64_t index) noexcept;
QovStatus opSetRuntimeRef(DvxSymbol* ps) noexcept;
QovStatus opSetReadOnly(DvxSymbol* ps) noexcept;
QovStatus opSetArrayRef(DvxSymbol* ps, int64_t size) noexcept;
DvxSymbol* opObjectInstance(DvxCompiler* cc, const char* name, int64_t len, const char* className,
                            int64_t classLen) noexcept;
QovStatus opSetLink(DvxSymbol* ps, const DvxLink* link) noexcept;
QovStatus opGetLink(DvxSymbol* ps, DvxLink* out) noexcept;
QovStatus opSetSlotLink(DvxSymbol* ps, DvxExec* pe, DvxLink* link) noexcept;
DvxLink* opSlotLink(DvxSymbol* ps, DvxExec* pe) noexcept;
QovStatus opSetData(DvxSymbol* ps, void* data) noexcept;
void* opGetData(DvxSymbol* ps) noexcept;
DvxSymbol* opArrayElementSymbol(DvxSymbol* ps, int64_t index) noexcept;
const char* opSymbolName(DvxSymbol* ps, int16_t* len) noexcept;
char opSymbolType(DvxSymbol* ps) noexcept;
char opSymbolShape(DvxSymbol* ps) noexcept;
uint8_t* opSymbolFlags(DvxSymbol* ps) noexcept;

/* Values per slot and program data vectors (dvx_compiler_storage.cpp) */

double* opNumAddress(DvxSymbol* ps, DvxExec* pe) noexcept;
// QOV_OK says that the list was processed, not that each address was found: a symbol that is no
// numeric scalar gets null in its own entry of out, so callers test the entries.
QovStatus opNumAddresses(DvxSymbol* const* ps, int32_t n, DvxExec* pe, double** out) noexcept;
// places has n entries that the caller owns and carries from call to call. Entry k belongs to
// ps[k] and is filled again when the symbol or the layout no longer matches.
QovStatus opNumAddressesAt(DvxSymbol* const* ps, int32_t n, DvxExec* pe, DvxPlace* places, double** out) noexcept;
// More than DVX_PLACE_LIST symbols are refused with QOV_S_BADARG, not split over several lists.
QovStatus opNumAddressesKept(DvxSymbol* const* ps, int32_t n, DvxExec* pe, DvxPlaceList* list, double** out) noexcept;
// The result points into the slot's own vector, so it holds only until that table grows. An
// unprepared slot or an unsealed chunk gives null, with both outputs zero.
char* const* opSlotTable(DvxExec* pe, uint64_t* layout, uint32_t* count) noexcept;
DvxText* opCharValue(DvxSymbol* ps, DvxExec* pe) noexcept;
// count may be written even when the address then turns out null, so test the result and not the
// count.
double* opMatrixValue(DvxSymbol* ps, DvxExec* pe, int64_t* count) noexcept;
// index is zero-based and runs flat over the elements, whatever the rows and columns are.
double* opArrayElement(DvxSymbol* ps, DvxExec* pe, int64_t index) noexcept;
// rows and cols are written only on success. Unset columns count as 1: six elements are reported
// as 6 by 1, and with cols at 3 as 2 by 3.
double* opArrayValue(DvxSymbol* ps, DvxExec* pe, int64_t* rows, int64_t* cols) noexcept;
QovStatus opFillArray(DvxSymbol* ps, DvxExec* pe, double value) noexcept;
// Only the element counts have to agree, so a 2 by 3 array can be copied to a 3 by 2 one.
QovStatus opCopyArray(DvxSymbol* pto, DvxSymbol* pfrom, DvxExec* pe) noexcept;
QovStatus opAssignText(DvxText* to, const char* text, int64_t len) noexcept;
// value is read as a double for a numeric symbol and as a DvxText record for a character one; the
// caller must pass the matching kind.
QovStatus opWriteBack(DvxSymbol* ps, DvxExec* pe, const void* value) noexcept;
DvxPdv* opDefinePdv(DvxCompiler* cc, int64_t bytes, int64_t elements, const char* name) noexcept;
// offset counts bytes from the start of the vector's row. The name must not have storage yet or be
// in use, otherwise the answer is DVX_S_ORDER.
QovStatus opBindNumeric(DvxPdv* pp, const char* name, int64_t len, int64_t offset) noexcept;
// In the row the element takes the size of a DvxText record, whatever charLen is, since the
// characters live elsewhere.
QovStatus opBindCharacter(DvxPdv* pp, const char* name, int64_t len, int32_t charLen, int64_t offset) noexcept;
QovStatus opBindArray(DvxPdv* pp, const char* name, int64_t len, int64_t elements, int64_t offset) noexcept;
// The row is borrowed, not copied: it must stay valid while it is bound. A null row returns the
// slot to its own memory.
QovStatus opSetPdvRow(DvxExec* pe, DvxPdv* pp, void* row) noexcept;
// Vectors beyond n keep the binding they had, and rows beyond the defined vectors are ignored.
QovStatus opSetDataVectors(DvxExec* pe, void* const* rows, int32_t n) noexcept;
// Bit i of changed stands for rows[i]. When the kept binding still holds, a row that moved without
// its bit set stays bound at the old address; when it does not, the bits are ignored and the whole
// list is bound.
QovStatus opSetDataVectorsKept(DvxExec* pe, void* const* rows, int32_t n, uint64_t changed, DvxBinding* kept) noexcept;
// Callers can watch this word without a call: once it differs from the value they noted, addresses
// worked out under the old value have to be looked up again.
const uint64_t* opLayoutWord(DvxCompiler* cc) noexcept;

/* Registration and the call object (dvx_compiler_calls.cpp) */

QovStatus opRegisterFunction(DvxCompiler* cc, const FunctionDesc* d) noexcept;
DvxClass* opRegisterClass(DvxCompiler* cc, const char* name, DvxObjCreate create, DvxObjDestroy destroy,
                          void* context) noexcept;
QovStatus opRegisterMethod(DvxClass* pk, const FunctionDesc* d) noexcept;
const char* opObjectName(DvxCall* call, int32_t* len) noexcept;
QovStatus opArgDesc(DvxCall* call, int32_t k, DvxArgDesc* out) noexcept;
QovStatus opSetArgMark(DvxCall* call, int32_t k, uint8_t mark) noexcept;
double* opArgNum(DvxCall* call, int32_t k) noexcept;
DvxText* opArgText(DvxCall* call, int32_t k) noexcept;
double* opArgArray(DvxCall* call, int32_t k, int64_t index) noexcept;
DvxText* opArgArrayText(DvxCall* call, int32_t k, int64_t index) noexcept;
QovStatus opBindResult(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const double* values) noexcept;
QovStatus opBindResultText(DvxCall* call, int32_t k, int64_t rows, int64_t cols, const DvxText* values,
                           const DvxText* missingText) noexcept;
QovStatus opMakeArray(DvxCall* call, int32_t k) noexcept;
int32_t opArgMissingLiteral(DvxCall* call, int32_t k) noexcept;
QovStatus opSetSiteData(DvxCall* call, void* data) noexcept;
void* opGetSiteData(DvxCall* call) noexcept;
QovStatus opAssignResult(DvxCall* call, const char* text, int64_t len) noexcept;
const char* opCallName(DvxCall* call, int32_t* len) noexcept;
QOVJournal* opCallJournal(DvxCall* call) noexcept;

/* Slots, runs and the execution interface (dvx_compiler_exec.cpp) */

int32_t opSlotCount(DvxCompiler* cc) noexcept;
DvxExec* opSlotHandle(DvxCompiler* cc, int32_t n) noexcept;
int32_t opSlotOf(DvxExec* pe) noexcept;
QovStatus opPrepareSlot(DvxExec* pe) noexcept;
QovStatus opInitRunRec(DvxExec* pe, DvxRunRec* out) noexcept;
QOVPool* opSlotPool(DvxExec* pe) noexcept;
QOVJournal* opSlotJournal(DvxExec* pe) noexcept;
QovStatus opSetSlotJournal(DvxExec* pe, QOVJournal* j) noexcept;
QOVJournal* opCompileJournal(DvxCompiler* cc) noexcept;
QovStatus opSetDrawKey(DvxExec* pe, uint64_t position, uint64_t state) noexcept;
QovStatus opRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept;
QovStatus opQuickRun(DvxExec* pe, DvxMethod* mm, int32_t block) noexcept;
QovStatus opRunInit(DvxCompiler* cc, const DvxRunRec* rec) noexcept;
QovStatus opRunTerm(DvxCompiler* cc, const DvxRunRec* rec) noexcept;
DvxFunction* opFindFunction(DvxCompiler* cc, const char* name, int64_t len) noexcept;
QovStatus opRunFunction(DvxFunction* pf, DvxExec* pe, const double* args, int32_t n, double* result) noexcept;
QovStatus opBindArrayArg(DvxFunction* pf, DvxExec* pe, int32_t k, double* elements, int64_t count) noexcept;
QovStatus opCallFunction(DvxFunction* pf, DvxExec* pe, const DvxValue* args, int32_t n, DvxValue* result) noexcept;
QovStatus opLangFunction(DvxCompiler* cc, const char* name, int64_t len, void** handle, DvxLangEntry* entry) noexcept;
int32_t opNativeCode(DvxMethod* mm, int32_t block) noexcept;
int32_t opFunctionParam(DvxFunction* pf, int32_t k, char* type, int32_t* isArray) noexcept;
QovStatus opStopRuns(DvxExec* ee, int32_t on) noexcept;
int32_t opRunFailure(DvxExec* pe, char* buf, int32_t cap) noexcept;
QovStatus opClearRunFailure(DvxExec* pe) noexcept;

}  // namespace dvx

#pragma GCC visibility pop
