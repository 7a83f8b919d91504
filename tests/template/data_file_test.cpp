/*
 * Checks how CSV text becomes a table of rows, and how those rows and the sequence numbers are
 * shared out between request makers. The parsing tests feed literal text to DataFile::Parse and
 * look at cells or at the error; the loading tests go through real paths. The sharing tests draw
 * from RequestSources in several threads or as several workers and compare the union of what was
 * drawn with the expected range. Threads share the RequestSources object but keep result vectors
 * of their own, which are read after the joins.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "template/data_file.h"
#include "template/sources.h"

namespace zdv::tmpl {
namespace {

TEST(DataFile, ReadsRfc4180QuotingAsItIsMeant) {
    // The byte order mark is a literal of its own because a hex escape runs on over following hex
    // digits: joined to "Card", \xBF would swallow the "Ca". Parse has to drop the mark, or the
    // first column would not compare equal to "Card".
    const auto data = DataFile::Parse(
        "\xEF\xBB\xBF"
        "Card,Note,Amount\r\n"
        "4111,\"a, b\",1.00\r\n"
        "4222,\"say \"\"hi\"\"\",2.00\n"
        "4333,\"two\nlines\",3.00\n"
        "4444, spaced ,\n",
        "rows.csv");
    ASSERT_TRUE(data.has_value()) << data.error();
    ASSERT_EQ(data->Columns(), (std::vector<std::string>{"Card", "Note", "Amount"}));
    // Five line breaks follow the header's, yet there are four rows: the one inside the quoted
    // "two\nlines" belongs to its field, and the last one opens no empty fifth row.
    ASSERT_EQ(data->Rows(), 4u);
    EXPECT_EQ(data->Cell(0, 1), "a, b");
    EXPECT_EQ(data->Cell(1, 1), "say \"hi\"");
    EXPECT_EQ(data->Cell(2, 1), "two\nlines");
    EXPECT_EQ(data->Cell(3, 1), " spaced ");  // spaces belong to the field
    EXPECT_EQ(data->Cell(3, 2), "");
    EXPECT_EQ(data->Cell(3, 0), "4444");
    EXPECT_EQ(data->Column("Amount"), 2u);
    EXPECT_FALSE(data->Column("amount").has_value());
}

// Row numbers in the messages count the header as row 1: in "A,B\n1,2\n3\n" the short line is row
// 3.
TEST(DataFile, RefusesWhatIsNotARowTableNamingTheRow) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "is empty"},
        {"A,B\n", "has a header but no rows"},
        {"A,B\n1,2\n3\n", "row 3 has 1 fields, the header 2"},
        {"A,A\n1,2\n", "names column \"A\" twice"},
        {"A,,C\n1,2,3\n", "column 2 has no name"},
        {"A,B\n1,\"open\n", "row 2 is not CSV"},
        {"A,B\n1,x\"y\"z\n", "row 2 is not CSV"},
    };
    for (const auto& c : cases) {
        const auto data = DataFile::Parse(c.text, "rows.csv");
        ASSERT_FALSE(data.has_value()) << c.text;
        EXPECT_NE(data.error().find("rows.csv"), std::string::npos) << data.error();
        EXPECT_NE(data.error().find(c.says), std::string::npos) << c.text << ": " << data.error();
    }
    // The length is given because a plain literal would end at its zero byte. \000 takes three
    // octal digits, so the 2 after it is a character by itself: A, newline, 1, zero, 2, newline
    // make 6.
    const auto zero = DataFile::Parse(std::string("A\n1\0002\n", 6), "rows.csv");
    ASSERT_FALSE(zero.has_value());
    EXPECT_NE(zero.error().find("row 2 holds a zero byte"), std::string::npos) << zero.error();
}

TEST(DataFile, RefusesAFileThatIsNotRegularWithoutReadingIt) {
    const auto dir = DataFile::Load("/");
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find("not a regular file"), std::string::npos) << dir.error();
    const auto missing = DataFile::Load("/nonexistent/rows.csv");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("cannot read /nonexistent/rows.csv"), std::string::npos);
}

TEST(DataFile, ALargeFileIsHeldInLittleMoreThanItsSize) {
    const std::string path = testing::TempDir() + "zdv_rows_large.csv";
    std::size_t size = 0;
    {
        // The inner block destroys the stream, and so flushes it, before Load reads the file.
        std::ofstream out(path);
        out << "Card,Amount,Terminal\n";
        for (int i = 0; i < 200000; ++i) {
            const std::string line = "4000" + std::to_string(100000000000 + i) + "," +
                                     std::to_string(i % 500) + ".25,T" + std::to_string(i % 97) +
                                     "\n";
            out << line;
            size += line.size();
        }
    }
    const auto data = DataFile::Load(path);
    // Removed before the first assertion, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(data->Rows(), 200000u);
    EXPECT_EQ(data->Cell(199999, 0), "4000100000199999");
    EXPECT_LE(data->HeldBytes(), 2 * size);
}

// Rows handed to 8 threads at once: with "stop", each row once and then no more.
TEST(DataFile, StopHandsEachRowOnceAcrossConnections) {
    for (const DataOrder order : {DataOrder::Sequential, DataOrder::Random}) {
        std::string text = "N\n";
        for (int i = 0; i < 1000; ++i) {
            text += std::to_string(i) + "\n";
        }
        auto data = DataFile::Parse(text, "n.csv");
        ASSERT_TRUE(data.has_value());
        RequestSources sources(
            {1, 9, std::make_shared<const DataFile>(std::move(*data)), order, DataEnd::Stop});
        std::vector<std::vector<std::size_t>> taken(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < taken.size(); ++t) {
            // The vector has its full size before the first thread starts, so the references into
            // it stay valid. t is captured by value because the loop goes on changing it.
            threads.emplace_back([&sources, &mine = taken[t], t] {
                Random random = MakeRandom(9, t);
                // A thread may take up to 1000 rows, so even one alone could empty the table; Draw
                // returns false once the rows are gone, and the thread leaves.
                for (int i = 0; i < 1000; ++i) {
                    RequestDraw draw;
                    draw.random = &random;
                    if (!sources.Draw({true, true, false}, draw)) {
                        return;
                    }
                    mine.push_back(draw.row);
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        std::vector<std::size_t> all;
        for (const auto& mine : taken) {
            all.insert(all.end(), mine.begin(), mine.end());
        }
        // Threads take rows in no fixed order. After sorting, 1000 entries with entry i equal to i
        // rule out both a repeated and a missing row.
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), 1000u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(all[i], i);
        }
    }
}

TEST(DataFile, SequenceNumbersAreUniqueAcrossConnectionsWithNoGap) {
    RequestSources sources({1000, 0, nullptr, DataOrder::Sequential, DataEnd::Recycle});
    std::vector<std::vector<std::uint64_t>> taken(8);
    std::vector<std::thread> threads;
    threads.reserve(taken.size());
    for (auto& mine : taken) {
        threads.emplace_back([&sources, &mine] {
            for (int i = 0; i < 5000; ++i) {
                RequestDraw draw;
                sources.Draw({true, false, false}, draw);
                mine.push_back(draw.seq);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& mine : taken) {
        all.insert(mine.begin(), mine.end());
    }
    // 8 threads times 5000 draws make 40000 numbers. That many distinct values between 1000 and
    // 40999 fill the range completely, so there is no gap.
    EXPECT_EQ(all.size(), 40000u);
    EXPECT_EQ(*all.begin(), 1000u);
    EXPECT_EQ(*all.rbegin(), 40999u);
}

}  // namespace
}  // namespace zdv::tmpl

namespace zdv::tmpl {
namespace {

// A run's rows split over workers: in either order each row goes to exactly one worker, and
// every worker's numbers are its own.
TEST(WorkerShares, EachRowAndNumberGoesToOneWorker) {
    std::string text = "Card\n";
    for (int i = 0; i < 10; ++i) {
        text += std::to_string(i) + "\n";
    }
    const auto data = std::make_shared<const DataFile>(*DataFile::Parse(text, "rows.csv"));
    for (const DataOrder order : {DataOrder::Sequential, DataOrder::Random}) {
        // Multisets keep repeats, so a row given to two workers would raise the count above 10
        // rather than vanish.
        std::multiset<std::size_t> rows;
        std::multiset<std::uint64_t> numbers;
        // Each worker is a RequestSources of its own, run to its end before the next is made;
        // workerIndex is the one setting that tells them apart.
        for (std::uint64_t index = 0; index < 3; ++index) {
            RequestSources sources({.seqStart = 1,
                                    .seed = 9,
                                    .data = data,
                                    .order = order,
                                    .end = DataEnd::Stop,
                                    .workers = 3,
                                    .workerIndex = index});
            Random random = MakeRandom(9, sources.UserStream(0));
            RequestDraw draw;
            draw.random = &random;
            while (sources.Draw({.seq = true, .row = true}, draw)) {
                rows.insert(draw.row);
                numbers.insert(draw.seq);
            }
            EXPECT_TRUE(sources.RowsUsedUp());
        }
        EXPECT_EQ(rows.size(), 10u);
        EXPECT_EQ(std::set<std::size_t>(rows.begin(), rows.end()).size(), 10u) << "each row once";
        EXPECT_EQ(std::set<std::uint64_t>(numbers.begin(), numbers.end()).size(), 10u);
        EXPECT_EQ(*numbers.rbegin(), 10u) << "numbers 1 to 10 between them";
    }
}

}  // namespace
}  // namespace zdv::tmpl
