/*
 * Checks how damaged and not yet downloaded files are worded, grouped and quoted, by passing
 * hand-made problems and names straight to the functions, with no library on disk.
 */
#include "app/report_lines.hpp"

#include <gtest/gtest.h>

namespace elvarin::app {
namespace {

// The kind and the reason "bad" are fixed; the tests vary the file, which drives the grouping, and
// the offset, of which the first is shown.
engine::Problem line_problem(std::string file, std::uint64_t offset) {
  return {engine::Problem::Kind::UnreadableLine, std::move(file), offset, "bad"};
}

TEST(ProblemLines, NameEachDamagedFileOnceAndCountWhatIsLeftOut) {
  std::vector<engine::Problem> problems{line_problem("log/a/000001.jsonl", 10), line_problem("log/a/000001.jsonl", 90),
                                        line_problem("log/a/000001.jsonl", 200)};
  for (int i = 0; i < 11; ++i) problems.push_back({engine::Problem::Kind::NotAFolder, "log/f" + std::to_string(i), 0, {}});

  const auto lines = problem_lines(problems);
  // One file with three problems and 11 other names make 12 files. 10 are shown and the last line
  // counts the other 2, which gives 11 lines.
  ASSERT_EQ(lines.size(), kShownProblemFiles + 1);
  EXPECT_EQ(lines[0], "log/a/000001.jsonl : ligne illisible à l'octet 10 (bad), ignorée, le reste est lu : "
                      "refaites la modification si elle manque (et 2 autre(s) dans ce fichier)");
  EXPECT_EQ(lines[1], "log/f0 : fichier étranger à la bibliothèque, ignoré : déplacez-le hors de la bibliothèque");
  EXPECT_EQ(lines.back(), "… et 2 autres");
  EXPECT_TRUE(problem_lines({}).empty());
}

TEST(ProblemLines, QuoteControlCharactersOfEveryName) {
  // A carriage return or an escape byte puts the name in quotes with the character spelled out; a
  // plain name stays bare.
  const auto lines = problem_lines({{engine::Problem::Kind::NotAFolder, "log/Icon\r", 0, {}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("\"log/Icon\\r\" : ")) << lines[0];
  EXPECT_EQ(pending_names({"log/.a\x1b[2J.icloud", "log/.b.icloud"}),
            (std::vector<std::string>{"\"log/.a\\u{1b}[2J.icloud\"", "log/.b.icloud"}));
}

}  // namespace
}  // namespace elvarin::app
