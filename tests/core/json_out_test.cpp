// The JSON writer (json_out) and the schemas it is held to: names as
// they are or escaped with their bytes, a failure as a document or as the
// end of the document partly out; and the schemas refuse what the
// contract rules out (a field of two types, a word outside its list).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "case_name.h"
#include "json_out.h"
#include "json_schema.h"
#include "process.h"

namespace {

using Json = nlohmann::json;

// A name valid in UTF-8 is as it is, a control byte as a JSON escape;
// one that is not is escaped as the reports show it, its bytes beside.
TEST(JsonOut, NamesAsTheyAreOrEscapedWithTheirBytes)
{
    Json_Ask("quorvane-device");
    std::string out = StdoutOf([] {
        Json_Begin("error");
        Json_Object("error");
        Json_Name("message", "caf\xc3\xa9 \x1b[2J");
        Json_Name("file", "caf\xe9\\");
        Json_Close();
        Json_End();
    });

    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(Json::parse(out), (Json{{"format", "quorvane-device.error/1"},
                                      {"error",
                                       {{"message", "caf\xc3\xa9 \x1b[2J"},
                                        {"file", "caf\\xe9\\\\"},
                                        {"file_bytes", "636166e95c"}}}}));
    EXPECT_EQ(SchemaMismatch(out), "");
}

// Before any value is out, a failure is the error document alone; once
// some are, it ends the document under way with its "error".
TEST(JsonOut, AFailureIsTheDocumentOrEndsIt)
{
    Json_Ask("quorvane-device");
    std::string before = StdoutOf([] {
        Json_Begin("inspect");
        Json_Array("parts");
        Json_Failure("cannot read a.tape: Input/output error", "a.tape");
    });
    std::string during = StdoutOf([] {
        Json_Begin("inspect");
        Json_Array("parts");
        Json_Object(nullptr);
        Json_Word("kind", "outside");
        Json_Number("at", 0);
        Json_Number("bytes", 3);
        Json_Close();
        Json_Failure("cannot read a.tape: Input/output error", "a.tape");
    });

    Json error = {{"message", "cannot read a.tape: Input/output error"}, {"file", "a.tape"}};
    EXPECT_EQ(Json::parse(before), (Json{{"format", "quorvane-device.error/1"}, {"error", error}}));
    EXPECT_EQ(Json::parse(during),
              (Json{{"format", "quorvane-device.inspect/1"},
                    {"parts", {{{"kind", "outside"}, {"at", 0}, {"bytes", 3}}}},
                    {"error", error}}));
    EXPECT_EQ(SchemaMismatch(before), "");
    EXPECT_EQ(SchemaMismatch(during), "");
}

// The document as a reader sees it: a member a line, indented two spaces
// a level, an empty container closed on its own line, a newline at the end.
TEST(JsonOut, AMemberALineIndentedTwoSpacesALevel)
{
    Json_Ask("quorvane-device");
    std::string out = StdoutOf([] {
        Json_Begin("inspect");
        Json_Array("parts");
        Json_Object(nullptr);
        Json_Number("at", 0);
        Json_Array("missing");
        Json_Close();
        Json_Close();
        Json_Close();
        Json_Flag("clean", true);
        Json_End();
    });

    EXPECT_EQ(out, "{\n"
                   "  \"format\": \"quorvane-device.inspect/1\",\n"
                   "  \"parts\": [\n"
                   "    {\n"
                   "      \"at\": 0,\n"
                   "      \"missing\": []\n"
                   "    }\n"
                   "  ],\n"
                   "  \"clean\": true\n"
                   "}\n");
}

// A document that breaks the contract, which its schema must refuse.
struct BrokenCase {
    const char *what;
    Json document;
};

Json Merge(const Json &record)
{
    Json field = {{"value", 600}, {"from", 1}, {"evidence", "agreed"}};
    return {{"format", "quorvane-device.merge/1"},
            {"recordings", Json::array()},
            {"name", "P"},
            {"length", field},
            {"autostart", field},
            {"records", {record}},
            {"disagreements", Json::array()},
            {"saved", nullptr}};
}

Json Inspect(const Json &record)
{
    return {{"format", "quorvane-device.inspect/1"},
            {"parts",
             {{{"kind", "stream"},
               {"number", 1},
               {"at", 0},
               {"bytes", 174},
               {"name", "P"},
               {"length", 5},
               {"length_good", true},
               {"autostart", 0x8000},
               {"autostart_good", true},
               {"clean", false},
               {"records", {record}},
               {"missing", Json::array()}}}}};
}

class JsonSchemas : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(JsonSchemas, RefuseWhatBreaksTheContract)
{
    EXPECT_NE(SchemaMismatch(GetParam().document.dump()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Broken, JsonSchemas,
    ::testing::Values(
        BrokenCase{"FromAWord", Merge({{"offset", 0}, {"from", "voted"}, {"evidence", "voted"}})},
        BrokenCase{"EvidenceNotInItsList",
                   Merge({{"offset", 0}, {"from", 1}, {"evidence", "likely"}})},
        BrokenCase{"EvidenceLeftOut", Merge({{"offset", 0}, {"from", 1}})},
        BrokenCase{"OffsetAsText", Merge({{"offset", "0x0100"}, {"from", 1}, {"evidence", "sum"}})},
        BrokenCase{"ABadRecordWithoutWhy", Inspect({{"offset", 0}, {"bytes", 5}, {"good", false}})},
        BrokenCase{"AGoodRecordWithAReason",
                   Inspect({{"offset", 0}, {"bytes", 5}, {"good", true}, {"reason", "checksum"}})},
        BrokenCase{"AReasonNotInItsList",
                   Inspect({{"offset", 0}, {"bytes", 5}, {"good", false}, {"reason", "noise"}})},
        BrokenCase{"NoFormat", Json{{"ports", Json::array()}}},
        BrokenCase{"AFormatOfNoSchema", Json{{"format", "quorvane.shelf/1"}}},
        BrokenCase{"AnErrorWithoutItsFile",
                   Json{{"format", "quorvane.error/1"}, {"error", {{"message", "x"}}}}}),
    CaseName());

} // namespace
