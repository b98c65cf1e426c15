/*
** Test fixture of position pricing and the output-variable processor: a
** pricing program compiled on the real method compiler with its data
** vectors in word order (position, strings, market state, prices), an
** executor over it, a loader instance whose output-variable lists and
** method look-up the tests give, and a runtime instance with FX spots.
** Built in qovrsaoutv_test.cpp, where the loader's records are known.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "methods/cmpexecutor.h"
#include "qov/extension.h"

struct MethodSpec;
struct QovrskPrivate;

namespace progtest {

/* The position row of the program's first data vector. */
struct Position {
    double  holding;            /* "Holding" */
    double  kind;               /* "Kind": instrument kind the method look-up reads */
    double  shortPosition;      /* "ShortPosition" */
    double  alPosition;         /* "ALPosition" */
    double  collateral;         /* "Collateral" */
    DvxText currency;           /* "Currency" (3 characters) */
    char    code[4];
};

/* One output-variable descriptor the tests give the loader. */
struct Descriptor {
    const char* name;
    int32_t     holding, shortpos, fx, alpos, rollup;
};

/* The look-up of the position's pricing method (the loader's slot). */
typedef MethodSpec* (*MethodFinder)(void**, CmpExecutor*, int32_t, char*, int32_t*, int32_t*);

struct Program {
    QOVHandle*    h = nullptr;
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler*  c = nullptr;
    CmpExecutor   x{};
    void*         runtime[174]{};
    void*         loader[202]{};
    MethodSpec*   price = nullptr;  /* the compiled "price" method's record */
    bool          ok = false;

    /*
    ** A program of slots execution slots whose "price" method has the given
    ** MAIN text; the second price value is named second, and matrices are
    ** declared first (10 values each).
    */
    Program(QOVHandle* kernel, int32_t slots, const std::string& mainText, const char* second = "Delta",
            const std::vector<std::string>& matrices = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /* The project's output-variable descriptors (user: the user list). */
    void describe(const std::vector<Descriptor>& list, bool user = false);
    void findMethod(MethodFinder f);
    /* Binds the position row p on slot (and its currency text). */
    void bindPosition(int32_t slot, Position* p);
    DvxExec* exec(int32_t slot) const { return api->slotHandle(c, slot); }
};

/* A compute object whose node names compiler, on kernel h, with the netting switch (qovrskpricing_test.cpp). */
QovrskPrivate* computeFor(ExtensionRec* compiler, QOVHandle* h, int32_t netting);
void computeFree(QovrskPrivate* q);
/* The compiled method of a method record (null for none). */
void* compiledOf(MethodSpec* m);
/* Currencies whose spots the runtime recorded, in order. */
std::vector<std::string>& storedSpots();

}  // namespace progtest
