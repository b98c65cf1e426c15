/*
** What the native back end's files share: the steps native code calls by
** name, the instructions it leaves to the interpreter, and the translation
** of one unit into LLVM IR (dvx_jit_unit.cpp) that the compile driver
** (dvx_jit.cpp) puts into one module per compile.
*/
#pragma once

#include <cstdint>
#include <string>

#include "dvx_impl.h"

namespace llvm {
class Function;
class LLVMContext;
class Module;
}  // namespace llvm

namespace dvx {

/* The steps by the names native code calls them by (none a C library name the optimiser would know). */
enum StepId : uint8_t {
    STEP_SLOW,
    STEP_SUBSCRIPT,
    STEP_BYZERO,
    STEP_STOP,
    STEP_FAILURE,
    STEP_ELEM,
    STEP_ALLBLANK,
    STEP_TEXTBLANK,
    STEP_CMPTEXT,
    STEP_MATH1,
    STEP_MATH2,
    STEP_POW,
    STEP_CMPNUM,
    STEP_EXP,
    STEP_FIX,
    STEP_COUNT
};
struct StepSym {
    const char* name;
    uint64_t addr;
};
/* The steps by their names, at their addresses in this process (dvx_jit_steps.cpp). */
extern const StepSym kSteps[STEP_COUNT];

/*
** Instructions whose operands native code leaves in storage: run by the
** interpreter's step, or (the text moves) by the interpreter's own text
** operations called directly.
*/
bool isSlowOp(uint16_t op);
/* The slow instructions native code calls the text operations for, not the step. */
inline bool isTextMoveOp(uint16_t op) { return op == OP_TMOV || op == OP_TINIT || op == OP_TBLANK; }
/* The text comparisons, compiled to native code (with a call of cmpText where bytes are not known). */
inline bool isTextCmpOp(uint16_t op) { return op >= OP_TEQ && op <= OP_TGE; }

/*
** The function named name of unit u, made in mod: *fn is the function (made
** even when the unit cannot be translated, for the caller to erase), *key
** all that its code depends on besides the unit's steps, so that equal
** keys make equal code. False when the unit holds what cannot be translated.
*/
bool buildUnitIR(const Compiler* c, const Unit& u, llvm::LLVMContext& cx, llvm::Module* mod, const std::string& name,
                 llvm::Function** fn, std::string* key);

}  // namespace dvx
