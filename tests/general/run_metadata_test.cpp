// The JSON of the run metadata: strings that stay valid JSON for any bytes, and the members
// each method records.
#include "general/run_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "planning/method_choice.h"

namespace aor::general {
namespace {

// Checks the text that jsonString and formatRunMetadata produce. One table pairs byte strings with
// the exact JSON expected for them. The other, local to its test, gives a RunRecord the same shape
// and seed for each method and searches the formatted document for the members that should follow.
// Those searches include line breaks and indentation, so a change of layout fails here too.
struct JsonStringCase {
  const char* name;
  std::string text;
  // Includes the surrounding quotes. Each byte outside valid UTF-8 becomes its own U+FFFD (ef bf
  // bd), so the three-byte surrogate ed a0 80 gives three of them.
  std::string json;
};

// Paths may hold any bytes but NUL; the document must stay valid JSON for every one.
const JsonStringCase kJsonStrings[] = {
    {"plain", "ranking.csv", "\"ranking.csv\""},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"control characters", "tab\there\nline\x1f\x7f",
     "\"tab\\u0009here\\u000aline\\u001f\\u007f\""},
    {"valid UTF-8 kept", "m\xc3\xa9tadonn\xc3\xa9\x65s \xe2\x82\xac \xf0\x9f\x98\x80",
     "\"m\xc3\xa9tadonn\xc3\xa9\x65s \xe2\x82\xac \xf0\x9f\x98\x80\""},
    {"stray continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
    {"overlong form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"cut short at the end", "x\xe2\x82", "\"x\xef\xbf\xbd\xef\xbf\xbd\""},
};

TEST(RunMetadata, JsonStringsEscapeEveryByteThatJsonForbids) {
  for (const JsonStringCase& c : kJsonStrings) {
    EXPECT_EQ(jsonString(c.text), c.json) << c.name;
  }
}

// Each method records exactly the parameters it uses, and a seed only when it draws one.
TEST(RunMetadata, EachMethodRecordsTheParametersItUses) {
  struct MethodCase {
    planning::Method method;
    // JSON text to find in the document, not a value to set; likewise the seed, where "null" is
    // the bare JSON word.
    const char* parameters;
    const char* seed;
    const char* summary;
  };
  const MethodCase cases[] = {
      {planning::Method::kExact, "{}", "null", "method exact"},
      {planning::Method::kPairs, "{\"projections\": 7, \"projection_kind\": \"gaussian\"}", "9",
       "method pairs, 7 gaussian projections, seed 9"},
      {planning::Method::kWeighted, "{}", "null", "method weighted"},
      {planning::Method::kWeighted, "{\"neighbors\": 4}", "null", "method weighted, 4 neighbors"},
      {planning::Method::kSketch, "{\"projections\": 7, \"groups\": 3, \"copies_per_group\": 5}",
       "9", "method sketch, 7 projections, 3 groups x 5 copies, seed 9"},
  };
  for (const MethodCase& c : cases) {
    // The two kWeighted rows differ only in the neighbor count, so it is read off the expected
    // summary: "4 neighbors" sets 4, and without that word 0 must leave the parameters empty.
    const bool neighbors = std::string(c.summary).find("neighbors") != std::string::npos;
    RunRecord record;
    record.program = "p";
    record.plan.method = c.method;
    // Set for every method, so "{}" for kExact shows that unused values are left out, not that
    // they were missing.
    record.plan.shape.projectionCount = 7;
    record.plan.shape.groupCount = 3;
    record.plan.shape.copiesPerGroup = 5;
    record.plan.shape.neighborCount = neighbors ? 4 : 0;
    record.seed = 9;
    const std::string json = formatRunMetadata(record);
    EXPECT_NE(json.find(std::string("\n  \"parameters\": ") + c.parameters + ",\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(std::string("\n  \"seed\": ") + c.seed + ",\n"), std::string::npos) << json;
    // The match runs through the closing brace, so the summary must be the last member.
    EXPECT_NE(json.find(std::string("\n  \"summary\": \"") + c.summary + "\"\n}\n"),
              std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace aor::general
