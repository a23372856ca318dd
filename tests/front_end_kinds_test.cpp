// The M front end names the distance kinds itself: every list of names in
// matlab/tavlin_superpixels.m must be the kind table's names in number order,
// so that a kind added to the table and not to the front end (or renamed in
// one of them) fails here rather than in a user's call.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/distance_kinds.h"

namespace {

std::string read_front_end() {
    std::ifstream file(std::string(TAVLIN_SOURCE_DIR) + "/matlab/tavlin_superpixels.m");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The quoted strings of an M cell array's contents, in order.
std::vector<std::string> quoted(const std::string& cells) {
    std::vector<std::string> names;
    const std::regex name("'([^']*)'");
    for (std::sregex_iterator i(cells.begin(), cells.end(), name), end; i != end; ++i) names.push_back((*i)[1]);
    return names;
}

}  // namespace

TEST(FrontEndKinds, NameListsAreTheKindTable) {
    const std::string text = read_front_end();
    ASSERT_FALSE(text.empty()) << "cannot read matlab/tavlin_superpixels.m";
    std::vector<std::string> table;
    for (const DistanceKindInfo& info : distance_kinds) table.push_back(info.name);
    // Assignments like `kind_names = {'euclidean', ...};` outside comments.
    const std::regex list(R"(^[ \t]*[A-Za-z_]*names[ \t]*=[ \t]*\{([^}]*)\})", std::regex::multiline);
    int lists = 0;
    for (std::sregex_iterator i(text.begin(), text.end(), list), end; i != end; ++i, ++lists) {
        EXPECT_EQ(quoted((*i)[1]), table) << "in " << (*i)[0];
    }
    EXPECT_GE(lists, 1) << "no list of kind names found";
}

TEST(FrontEndKinds, NumberRangeIsTheKindCount) {
    const std::string text = read_front_end();
    ASSERT_FALSE(text.empty()) << "cannot read matlab/tavlin_superpixels.m";
    const std::regex range(R"(value == 1:([0-9]+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, range)) << "no check of the kind number found";
    EXPECT_EQ(std::stoi(match[1]), kind_count);
}
