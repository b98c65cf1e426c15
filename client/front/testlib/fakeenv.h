/*
** A loader instance for the front end's in-process tests: its slots answer
** from the fields of one FakeEnv (variables, arrays, instrument variables,
** output variables, methods, project, statistics), which a test fills
** before the call it makes. One FakeEnv is current at a time.
*/
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/front/twvenv.h"

/* Stands in for a loader instance by filling a table of function pointers that answer from this
   object's own containers. A test adds entries through the helper methods, then hands the table to
   the code under test. The slots ignore the instance they are passed and find their data through
   current(), so the object must outlive every call made through them. Entries sit in deques
   because growth at the end leaves earlier entries where they are, which keeps handed-out pointers
   and references valid. */
struct FakeEnv {
    std::deque<RfVarSpec> vars;
    std::deque<ArraySpec> arrays;
    /* Owns the element storage that the arrays' elements pointers refer to; a growing deque does
       not move these vectors' buffers. */
    std::deque<std::vector<twvrec::ArrayElement>> elements;
    std::deque<InstVar> instVars;
    std::deque<OutVarSpec> userOutVars;
    std::deque<OutVarSpec> projectOutVars;
    std::deque<MethodSpec> prcMethods;
    std::deque<MethodArg> args;
    std::deque<DistortionMeasure> distortions;
    std::deque<UserStatistic> userStats;
    Project project{};
    bool hasProject = true;
    Portfolio portfolio{};
    std::string portfolioPath;
    bool hasPortfolio = true;
    void* inst[SEFRANE_INSTANCE_WORDS] = {};

    /* Returns a reference to the one static pointer, so the constructor and destructor can assign
       through it. */
    static FakeEnv*& current() {
        static FakeEnv* env = nullptr;
        return env;
    }

    FakeEnv() {
        current() = this;
        std::strcpy(project.name, "TESTPROJ");
        /* The unary plus turns the lambda into a plain function pointer that fits a void* slot.
           Such a lambda cannot capture, hence the lookup through current(). */
        inst[SEFRANE_FIND_VAR] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t l) -> RfVarSpec* {
            return byName(current()->vars, n, l);
        });
        inst[SEFRANE_FIND_ARRAY] = reinterpret_cast<void*>(+[](void**, const char* n, int32_t l) -> ArraySpec* {
            return byName(current()->arrays, n, l);
        });
        inst[SEFRANE_GET_INST_VAR_FOR_NAME] =
            reinterpret_cast<void*>(+[](void**, const char* n, int32_t l) -> InstVar* {
                return byName(current()->instVars, n, l);
            });
        /* The chain is rebuilt on each call, so variables added since the last one are included;
           an empty list yields null with return code 0. */
        inst[SEFRANE_GET_USER_OUT_VARS] = reinterpret_cast<void*>(+[](void**, OutVarSpec** out) -> int32_t {
            *out = link(current()->userOutVars);
            return 0;
        });
        inst[SEFRANE_GET_OUT_VARS] = reinterpret_cast<void*>(+[](void**, OutVarSpec** out) -> int32_t {
            *out = link(current()->projectOutVars);
            return 0;
        });
        inst[SEFRANE_GET_PRC_METHODS] = reinterpret_cast<void*>(+[](void**, MethodSpec** out) -> int32_t {
            *out = link(current()->prcMethods);
            return 0;
        });
        inst[SEFRANE_GET_DISTORTIONS] = reinterpret_cast<void*>(+[](void**, DistortionMeasure** out) -> int32_t {
            *out = link(current()->distortions);
            return 0;
        });
        inst[SEFRANE_GET_USER_STATISTICS] = reinterpret_cast<void*>(+[](void**, UserStatistic** out) -> int32_t {
            *out = link(current()->userStats);
            return 0;
        });
        /* The path pointer is taken afresh on each call, because assigning portfolioPath may move
           its buffer. */
        inst[SEFRANE_GET_PORTFOLIO_DEFAULT] = reinterpret_cast<void*>(+[](void**) -> Portfolio* {
            FakeEnv* e = current();
            e->portfolio.outputPath = e->portfolioPath.data();
            return e->hasPortfolio ? &e->portfolio : nullptr;
        });
        /* A project that is absent shows only as a null result; the return code is still 0. */
        inst[SEFRANE_GET_PROJECT] = reinterpret_cast<void*>(+[](void**, Project** out) -> int32_t {
            *out = current()->hasProject ? &current()->project : nullptr;
            return 0;
        });
    }
    ~FakeEnv() { current() = nullptr; }
    /* A copy would keep next, argList and elements pointers into the source object's containers. */
    FakeEnv(const FakeEnv&) = delete;
    FakeEnv& operator=(const FakeEnv&) = delete;

    /* Case is ignored but the whole length must match, and name needs no terminator: a stored
       "RATE" is found by "rate" with 4, not with 3. Among duplicates the first added wins. */
    template <typename T>
    static T* byName(std::deque<T>& list, const char* name, int32_t len) {
        for (T& e : list)
            if (std::strlen(e.name) == static_cast<size_t>(len) && strncasecmp(e.name, name, static_cast<size_t>(len)) == 0)
                return &e;
        return nullptr;
    }
    template <typename T>
    static T* link(std::deque<T>& list) {
        /* Three entries become 0 -> 1 -> 2 -> null. */
        for (size_t i = 0; i < list.size(); ++i) list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        return list.empty() ? nullptr : &list[0];
    }

    /* An environment variable: type code, post value (attribute code), role (sub-class). */
    RfVarSpec& var(const char* name, int32_t typeCode, int32_t post = 0, int32_t role = 301) {
        /* Zeroed first, so that copying at most size - 1 characters always leaves a terminator. */
        RfVarSpec v{};
        std::strncpy(v.name, name, sizeof v.name - 1);
        v.typeCode = typeCode;
        v.post = post;
        v.roleCode = role;
        vars.push_back(v);
        return vars.back();
    }
    /* An array of n elements, named when names are given. */
    void array(const char* name, int32_t n, const std::vector<std::string>& names = {}) {
        ArraySpec a{};
        std::strncpy(a.name, name, sizeof a.name - 1);
        a.elementCount = n;
        /* The element count comes from n but the storage from names.size(), so a named array needs
           n names. */
        if (!names.empty()) {
            elements.emplace_back(names.size());
            for (size_t i = 0; i < names.size(); ++i) std::strncpy(elements.back()[i].name, names[i].c_str(), 39);
            a.elements = elements.back().data();
        }
        arrays.push_back(a);
    }
    void instVar(const char* name, int32_t typeCode, int32_t length) {
        InstVar v{};
        std::strncpy(v.name, name, sizeof v.name - 1);
        v.typeCode = typeCode;
        v.length = length;
        instVars.push_back(v);
    }
    OutVarSpec& outVar(std::deque<OutVarSpec>& list, const char* name, uint32_t flags) {
        OutVarSpec v{};
        std::strncpy(v.name, name, sizeof v.name - 1);
        v.typeFlags = flags;
        list.push_back(v);
        return list.back();
    }
    /* A pricing method taking the arguments. */
    void method(const char* name, const std::vector<std::string>& argNames) {
        MethodSpec m{};
        std::strncpy(m.name, name, sizeof m.name - 1);
        for (const std::string& a : argNames) {
            MethodArg arg{};
            std::strncpy(arg.name, a.c_str(), sizeof arg.name - 1);
            arg.input = 1;
            /* Each argument goes in front of the previous one, so names {"a", "b"} give the chain
               b -> a. No names leave the list empty. */
            arg.next = m.argList;
            args.push_back(arg);
            m.argList = &args.back();
        }
        prcMethods.push_back(m);
    }
};
