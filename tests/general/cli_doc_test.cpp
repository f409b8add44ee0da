// docs/cli.md against the general front end's --help: every long option that --help lists has
// an entry under "## Options" in docs/cli.md, and every entry there is an option of --help, so
// the options are written in the code and in one document, and the two cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace aor {
namespace {

using testing::lines;
using testing::ProcessResult;
using testing::readFile;
using testing::runProcess;
using testing::TempDir;

const std::regex kLongOption("--[A-Za-z0-9][A-Za-z0-9-]*");

void addLongOptions(const std::string& text, std::set<std::string>& names) {
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kLongOption);
       it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The long options of the "Options:" block of --help. An entry starts with "-" after the
// indent; its spelling is the text before the first gap of two blanks (the description follows
// the gap, or starts on the next, deeper indented line, which does not start with "-"). The
// block ends at the first empty line, so options named in the text after it do not count.
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> names;
  bool inOptions = false;
  for (const std::string& line : lines(help)) {
    if (!inOptions) {
      inOptions = lowercase(line) == "options:";
      continue;
    }
    if (line.find_first_not_of(' ') == std::string::npos) {
      break;
    }
    const size_t start = line.find_first_not_of(' ');
    if (line[start] != '-') {
      continue;
    }
    const size_t gap = line.find("  ", start);
    addLongOptions(line.substr(start, gap == std::string::npos ? std::string::npos : gap - start),
                   names);
  }
  return names;
}

// The long options of the "## Options" section of docs/cli.md: the section runs to the next
// heading of level two or higher; an entry is a list item that starts with the option's
// spellings in backticks ("- `-o PATH`, `--output PATH`: ..."), and only those leading
// backtick spans count, not options that an entry's text mentions.
std::set<std::string> documentedOptions(const std::string& document) {
  static const std::regex kEntry("^- (`[^`]+`(, `[^`]+`)*)");
  std::set<std::string> names;
  bool inOptions = false;
  for (const std::string& line : lines(document)) {
    if (line.rfind('#', 0) == 0) {
      const bool levelTwoOrHigher = line.rfind("##", 0) == 0 && line.rfind("###", 0) != 0;
      if (line.rfind("# ", 0) == 0 || levelTwoOrHigher) {
        inOptions = line == "## Options";
      }
      continue;
    }
    std::smatch entry;
    if (inOptions && std::regex_search(line, entry, kEntry)) {
      addLongOptions(entry[1].str(), names);
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text.empty() ? "none" : text;
}

TEST(CliDocument, ListsExactlyTheOptionsOfHelp) {
  const TempDir dir;
  const ProcessResult help = runProcess({AOR_GENERAL_PATH, "--help"}, dir.path());
  ASSERT_EQ(help.exitStatus, 0) << help.standardError;
  const std::set<std::string> inHelp = helpOptions(help.standardOutput);
  ASSERT_FALSE(inHelp.empty()) << "no long options found under \"Options:\" in --help:\n"
                               << help.standardOutput;

  const std::string path = std::string(AOR_DOCS_DIR) + "/cli.md";
  const std::set<std::string> inDocument = documentedOptions(readFile(path));
  ASSERT_FALSE(inDocument.empty())
      << "no option entries (\"- `--name ...`\") under \"## Options\" in " << path;

  std::vector<std::string> undocumented;
  std::set_difference(inHelp.begin(), inHelp.end(), inDocument.begin(), inDocument.end(),
                      std::back_inserter(undocumented));
  std::vector<std::string> notInHelp;
  std::set_difference(inDocument.begin(), inDocument.end(), inHelp.begin(), inHelp.end(),
                      std::back_inserter(notInHelp));
  EXPECT_TRUE(undocumented.empty()) << "options of --help without an entry under \"## Options\" in "
                                    << path << ": " << joined(undocumented);
  EXPECT_TRUE(notInHelp.empty()) << "options under \"## Options\" in " << path
                                 << " that --help does not list: " << joined(notInHelp);
}

}  // namespace
}  // namespace aor
