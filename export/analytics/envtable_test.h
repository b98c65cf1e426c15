/*
** Fixture of the environment table's tests: an export context on a risk
** session, WORK tables opened for output and read back record by record
** with their columns, and a column of a record cut out by its place.
*/
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "envrow.h"
#include "expstore_test.h"
#include "worktable.h"

/* A column of a table read back (its name copied: the description's lives only while the table is open). */
struct EnvColumnSeen {
    std::string name;
    int32_t type;
    int32_t length;
    int32_t offset;
};

class EnvTableTest : public ExportContextTest {
  protected:
    /* The records of WORK.member, each as its bytes; the columns into *cols when not null. */
    std::vector<std::string> readBack(const char* member, std::vector<EnvColumnSeen>* cols = nullptr) {
        std::vector<std::string> rows;
        const XoOpenBlock ob = workOpenBlock(member, XO_MODE_READ);
        XoTable* t = nullptr;
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        if (t == nullptr) return rows;
        int32_t n = 0;
        EXPECT_EQ(xvallvr(t, &n), XO_OK);
        for (int32_t v = 1; v <= n && cols != nullptr; ++v) {
            XoVarDesc d{};
            EXPECT_EQ(xvname(t, v, &d), XO_OK);
            cols->push_back(
                EnvColumnSeen{std::string(d.name, static_cast<size_t>(d.nameLen)), d.type, d.length, d.offset});
        }
        while (xybyget(t) == XO_OK)
            rows.emplace_back(reinterpret_cast<const char*>(t->record), static_cast<size_t>(t->recordLength));
        xoclose(t, 0);
        return rows;
    }
    XoTable* openOutput(const char* member) {
        const XoOpenBlock ob = workOpenBlock(member, XO_MODE_OUTPUT);
        XoTable* t = nullptr;
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        return t;
    }
    /* Column c of a record, its trailing blanks dropped when trim. */
    static std::string column(const std::string& row, int32_t c, bool trim = false) {
        std::string v = row.substr(static_cast<size_t>(kEnvColumnOffset[c]), static_cast<size_t>(kEnvColumnWidth[c]));
        if (trim) v.erase(v.find_last_not_of(' ') + 1);
        return v;
    }
};

/* A JSON text as RapidJSON writes it back (members in their order, reals in one form), or "<not JSON> text". */
inline std::string envCanonical(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.data(), json.size());
    if (d.HasParseError()) return "<not JSON> " + json;
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    d.Accept(w);
    return b.GetString();
}

/* A run of the export with its environment table WORK.ENVT named, and the host's records cleared. */
class EnvTableRun : public EnvTableTest {
  protected:
    QovpTableRef ref{};
    char member[5] = "ENVT";
    char lib[5] = "WORK";
    void SetUp() override {
        EnvTableTest::SetUp();
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "ENVT");
        ref.nameKind = 2;
        ref.direction = 2;
        ctx.server.envTable = &ref;
        ctx.server.envMember = member;
        ctx.server.envLib = lib;
        ctx.journal = nullptr;
        qovt::clearHostRecords();
    }
    /* The rows of ENVT as NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES (strict JSON, canonical) and TABLEREF. */
    std::vector<std::vector<std::string>> tableRows() {
        std::vector<std::vector<std::string>> out;
        for (const std::string& r : readBack("ENVT")) {
            const std::string json = column(r, ENV_ATTRIBUTES, true);
            out.push_back({column(r, ENV_NAME, true), column(r, ENV_CATEGORY, true), column(r, ENV_SUBCATEGORY, true),
                           json.empty() ? "" : envCanonical(json), column(r, ENV_TABLEREF, true)});
        }
        return out;
    }
    /* The rows of one category. */
    std::vector<std::vector<std::string>> tableRows(const std::string& category) {
        std::vector<std::vector<std::string>> out;
        for (auto& r : tableRows())
            if (r[1] == category) out.push_back(r);
        return out;
    }
};
