/*
 * Turns the record of a finished or planned run into a JSON text built by string appending, with
 * no JSON library and no file access. The document is assembled top to bottom in a fixed member
 * order, so the same record gives the same bytes. Text values pass through one escaping routine,
 * which relies on a UTF-8 check to decide which bytes may be copied, while numbers, true, false
 * and null are appended bare. The one-line summary is made by the same function that callers can
 * use on its own, so both wordings agree.
 */
#include "general/run_metadata.h"

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "planning/run_request.h"
#include "random/projections.h"

namespace aor::general {

namespace {

// The length of the valid UTF-8 sequence starting at text[i] (shortest form, no surrogates,
// at most U+10FFFF), or 0 when the bytes there are no such sequence.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // These bounds apply to the second byte only; later bytes always range over 0x80 to 0xBF. For
  // example, E0 80 80 fails because after E0 the second byte must be at least 0xA0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop could read past the
  // view.
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    const unsigned char from = k == 1 ? low : 0x80;
    const unsigned char to = k == 1 ? high : 0xBF;
    if (next < from || next > to) {
      return 0;
    }
  }
  return length;
}

// The members of "parameters": each parameter the method uses, by its name in the metadata.
// A new parameter of a method is one more entry here.
std::vector<std::pair<std::string, std::string>> methodParameters(
    const planning::MethodPlan& plan) {
  using planning::RunParameter;
  const RunShape& shape = plan.shape;
  // The second of each pair is finished JSON, appended later without quoting, so a text value has
  // to go through jsonString here and a number must not.
  std::vector<std::pair<std::string, std::string>> members;
  if (usesParameter(plan.method, RunParameter::kProjections)) {
    members.emplace_back("projections", std::to_string(shape.projectionCount));
  }
  if (plan.method == planning::Method::kPairs) {
    members.emplace_back("projection_kind", jsonString(projectionKindName(plan.projectionKind)));
  }
  // A neighbor count of zero leaves the member out instead of writing 0.
  if (plan.method == planning::Method::kWeighted && shape.neighborCount > 0) {
    members.emplace_back("neighbors", std::to_string(shape.neighborCount));
  }
  if (usesParameter(plan.method, RunParameter::kGroups)) {
    members.emplace_back("groups", std::to_string(shape.groupCount));
  }
  if (usesParameter(plan.method, RunParameter::kCopies)) {
    members.emplace_back("copies_per_group", std::to_string(shape.copiesPerGroup));
  }
  return members;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string json = "\"";
  // The loop header does not advance i: each branch must do so, by one byte or by a whole
  // sequence.
  for (std::size_t i = 0; i < text.size();) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
      ++i;
    } else if (c < 0x80) {
      json += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = utf8SequenceLength(text, i); length > 0) {
      json.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, so reading resumes at the very next one. A text ending in the
      // cut-off pair E2 82 therefore yields two replacement characters.
      json += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      ++i;
    }
  }
  return json + '"';
}

std::string describeRun(const planning::MethodPlan& plan, uint32_t seed) {
  std::string text = "method " + planning::describeMethod(plan);
  if (usesParameter(plan.method, planning::RunParameter::kSeed)) {
    text += ", seed " + std::to_string(seed);
  }
  return text;
}

std::string formatRunMetadata(const RunRecord& record) {
  const planning::MethodPlan& plan = record.plan;
  std::string parameters;
  for (const auto& [name, value] : methodParameters(plan)) {
    // The separator goes before every member but the first, so a method without parameters gives
    // an empty object and no stray comma.
    parameters += (parameters.empty() ? "" : ", ") + jsonString(name) + ": " + value;
  }
  const bool seeded = usesParameter(plan.method, planning::RunParameter::kSeed);
  std::string json = "{\n";
  json += "  \"program\": " + jsonString(record.program) + ",\n";
  json += "  \"version\": " + jsonString(AOR_VERSION) + ",\n";
  json += "  \"method\": " + jsonString(planning::methodName(plan.method)) + ",\n";
  json += std::string("  \"chosen_by_auto\": ") + (plan.automatic ? "true" : "false") + ",\n";
  json += "  \"parameters\": {" + parameters + "},\n";
  json += "  \"seed\": " + (seeded ? std::to_string(record.seed) : std::string("null")) + ",\n";
  // With a reference set the plan's points are the reference's; the points ranked are
  // INPUT's, its queries.
  const bool queries = plan.queryCount > 0;
  // With 1000 reference points and 20 queries, this writes 20 and reference_points below writes
  // 1000.
  json +=
      "  \"points\": " + std::to_string(queries ? plan.queryCount : plan.shape.pointCount) + ",\n";
  json += "  \"coordinates\": " + std::to_string(plan.shape.dimension) + ",\n";
  json += "  \"input\": " + jsonString(record.inputPath) + ",\n";
  if (queries) {
    json += "  \"reference\": " + jsonString(record.referencePath.value_or("")) + ",\n";
    json += "  \"reference_points\": " + std::to_string(plan.shape.pointCount) + ",\n";
  }
  json += "  \"output\": " + jsonString(record.outputPath) + ",\n";
  json += "  \"format\": " + jsonString(record.format == OutputFormat::kReport ? "report" : "csv") +
          ",\n";
  json += "  \"summary\": " + jsonString(describeRun(plan, record.seed)) + "\n";
  return json + "}\n";
}

}  // namespace aor::general
