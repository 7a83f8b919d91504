#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/outcomes.h"
#include "server/exit_status.h"
#ifdef ZDV_WITH_DIALOG
#include "app/usage.h"
#endif

namespace zdv {
namespace {

using Statuses = std::vector<std::pair<int, std::string>>;

// The roff text as a reader sees it: font changes gone, "\-" a hyphen.
std::string Plain(std::string line) {
    for (const char* font : {"\\fB", "\\fR", "\\fI", "\\fP"}) {
        for (auto at = line.find(font); at != std::string::npos; at = line.find(font)) {
            line.erase(at, 3);
        }
    }
    for (auto at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) {
        line.erase(at, 1);
    }
    return line;
}

// The page's EXIT STATUS section: each status and what it means.
Statuses PageStatuses(const std::string& page) {
    std::ifstream in(std::string(ZDV_MAN_DIR) + "/" + page + ".1");
    EXPECT_TRUE(in) << page;
    Statuses found;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH \"EXIT STATUS\"";
            continue;
        }
        if (!inSection || line != ".TP") {
            continue;
        }
        std::string status, meaning;
        std::getline(in, status);
        std::getline(in, meaning);
        found.emplace_back(std::stoi(Plain(status)), Plain(meaning));
    }
    return found;
}

template <typename Table>
Statuses TableStatuses(const Table& table) {
    Statuses statuses;
    for (const auto& entry : table) {
        statuses.emplace_back(static_cast<int>(entry.status), entry.meaning);
    }
    return statuses;
}

TEST(ManPages, EachPageSaysTheExitStatusesItsProgramHas) {
    EXPECT_EQ(PageStatuses("zdv-notify"), TableStatuses(cli::kExitMeanings));
    EXPECT_EQ(PageStatuses("zdv-standin-server"), TableStatuses(server::kServerExitMeanings));
#ifdef ZDV_WITH_DIALOG
    EXPECT_EQ(PageStatuses("zdvATMPOSAlarmTest"), TableStatuses(kDialogExitMeanings));
#endif
}

// Each example of a page is a command to paste: every line of its EXAMPLES section that holds a
// command stands between .nf and .fi, where roff neither fills nor hyphenates it.
TEST(ManPages, ExamplesAreSetAsTheyStand) {
    for (const char* page : {"zdv-notify", "zdv-standin-server"}) {
        std::ifstream in(std::string(ZDV_MAN_DIR) + "/" + page + ".1");
        ASSERT_TRUE(in) << page;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        bool inSection = false;
        int commands = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(".SH", 0) == 0) {
                inSection = lines[i] == ".SH EXAMPLES";
                continue;
            }
            if (!inSection || Plain(lines[i]).find(page) == std::string::npos) {
                continue;
            }
            ++commands;
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i - 1], ".nf") << page << ": " << lines[i];
            EXPECT_EQ(lines[i + 1], ".fi") << page << ": " << lines[i];
        }
        EXPECT_GE(commands, 3) << page;
    }
}

}  // namespace
}  // namespace zdv
