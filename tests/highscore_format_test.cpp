// The text form of highscore entries: hostile names, exact numbers, strict
// parsing, and names made safe for a terminal.
#include "highscore_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kHostileNames = {
    "",
    "Anna",
    "tab\there",
    "line\nbreak",
    "carriage\rreturn",
    "back\\slash",
    "\\t\\n\\x41 written out",
    "\x01\x1b[31mred\x1b[0m\x7f",
    "\xff\xfe not UTF-8",
    "cut short \xc3",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    "beyond U+10FFFF \xf4\x90\x80\x80",
    "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "C1 \xc2\x9b control",
    std::string("nul\0inside", 10),
    "Eve\t4294967295\t0\t3\t2026-01-01T00:00:00Z\nMallory",
    std::string(200000, 'n'),
};

TEST(HighscoreFormat, everyNameRoundTripsAndCannotForgeALine)
{
    for (const std::string& name : kHostileNames) {
        const std::string escaped = escapeName(name);
        EXPECT_EQ(escaped.find_first_of("\t\n\r"), std::string::npos) << escaped;
        for (const char c : escaped) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << escaped;
        }
        EXPECT_EQ(unescapeName(escaped), name) << escaped;

        const Highscore entry{name, 4294967295U, 12.345678901234567, 1000, 1766361600, false};
        const std::string line = formatHighscoreLine(entry);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        Highscore parsed;
        ASSERT_EQ(parseHighscoreLine(line, parsed), nullptr) << line;
        EXPECT_EQ(parsed.name, name);
    }
}

TEST(HighscoreFormat, numbersRoundTripExactly)
{
    const std::vector<double> seconds = {
        0.0, 0.1 + 0.2, 1e-300, 5e-324, 1234.5, 3.0, 1e300, std::numeric_limits<double>::max()};
    for (const double value : seconds) {
        const Highscore entry{"Anna", 1, value, 4294967295U, kLatestPlayedAt, false};
        Highscore parsed;
        ASSERT_EQ(parseHighscoreLine(formatHighscoreLine(entry) + "\r", parsed), nullptr);
        EXPECT_EQ(parsed.seconds, value);
        EXPECT_EQ(parsed.points, 1U);
        EXPECT_EQ(parsed.count, 4294967295U);
        EXPECT_EQ(parsed.playedAt, kLatestPlayedAt);
    }
}

TEST(HighscoreFormat, writesTheDocumentedLine)
{
    const Highscore entry{"Anna Lena", 1639, 2.5, 1000, 1766361723, false};
    EXPECT_EQ(formatHighscoreLine(entry), "Anna Lena\t1639\t2.5\t1000\t2025-12-22T00:02:03Z");
}

struct BadLine {
    std::string line;
    std::string problem;
};

TEST(HighscoreFormat, refusesDamagedLinesSayingWhy)
{
    const std::string tail = "\t2026-01-01T00:00:00Z";
    const std::vector<BadLine> cases = {
        {"", "5 durch Tabulatoren"},
        {"Anna\t12", "5 durch Tabulatoren"},
        {"Anna\t12\t1.5\t3" + tail + "\textra", "mehr als 5 Felder"},
        {"bad\\q\t12\t1.5\t3" + tail, "Name"},
        {"bad\\x4\t12\t1.5\t3" + tail, "Name"},
        {"trailing\\\t12\t1.5\t3" + tail, "Name"},
        {"raw\x01control\t12\t1.5\t3" + tail, "Name"},
        {"raw\xff\t12\t1.5\t3" + tail, "Name"},
        {"Anna\t0\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t4294967296\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t-1\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t+1\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t 1\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t1x\t1.5\t3" + tail, "Punktzahl"},
        {"Anna\t12\tinf\t3" + tail, "Sekunden"},
        {"Anna\t12\tnan\t3" + tail, "Sekunden"},
        {"Anna\t12\t-1\t3" + tail, "Sekunden"},
        {"Anna\t12\t1,5\t3" + tail, "Sekunden"},
        {"Anna\t12\t1e999\t3" + tail, "Sekunden"},
        {"Anna\t12\t\t3" + tail, "Sekunden"},
        {"Anna\t12\t1.5\t0" + tail, "Anzahl"},
        {"Anna\t12\t1.5\t99999999999" + tail, "Anzahl"},
        {"Anna\t12\t1.5\t3\t2026-02-30T00:00:00Z", "Zeitpunkt"},
        {"Anna\t12\t1.5\t3\t1969-12-31T23:59:59Z", "Zeitpunkt"},
        {"Anna\t12\t1.5\t3\t2026-01-01 00:00:00", "Zeitpunkt"},
        {"Anna\t12\t1.5\t3\t2026-01-01T24:00:00Z", "Zeitpunkt"},
        {"Anna\t12\t1.5\t3\t2026-01-01T00:00:00z", "Zeitpunkt"},
    };
    for (const BadLine& row : cases) {
        Highscore entry{"untouched", 7, 7.0, 7, 7, false};
        const char* problem = parseHighscoreLine(row.line, entry);
        ASSERT_NE(problem, nullptr) << row.line;
        EXPECT_NE(std::string(problem).find(row.problem), std::string::npos)
            << row.line << ": " << problem;
        EXPECT_EQ(entry.name, "untouched") << "a refused line must not change the entry";
    }
}

TEST(HighscoreFormat, readsOnlyRealMoments)
{
    EXPECT_EQ(parsePlayedAt("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parsePlayedAt("2024-02-29T12:00:00Z"), 1709208000);
    EXPECT_EQ(parsePlayedAt("9999-12-31T23:59:59Z"), kLatestPlayedAt);
    EXPECT_EQ(parsePlayedAt("2023-02-29T12:00:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-13-01T00:00:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-01-01T00:60:00Z"), std::nullopt);
    EXPECT_EQ(parsePlayedAt("2024-01-01T00:00:00Z "), std::nullopt);
    EXPECT_EQ(formatPlayedAt(-5), "1970-01-01T00:00:00Z");
}

struct Shown {
    std::string name;
    std::string display;
};

TEST(HighscoreFormat, showsNamesSafelyAndCutsLongOnes)
{
    const std::string umlauts = "\xc3\x84\xc3\x96\xc3\x9c"; // three characters, six bytes
    std::string thirtyUmlauts;
    std::string twentyOneUmlauts;
    for (int i = 0; i < 10; ++i) {
        thirtyUmlauts += umlauts;
    }
    for (int i = 0; i < 7; ++i) {
        twentyOneUmlauts += umlauts;
    }
    const std::vector<Shown> cases = {
        {"Anna", "Anna"},
        {"a\\b", "a\\b"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"C1 \xc2\x9b", "C1 \\xc2\\x9b"},
        {"tab\tnl\n", "tab\\x09nl\\x0a"},
        {"\xff", "\\xff"},
        {std::string(24, 'a'), std::string(24, 'a')},
        {std::string(25, 'a'), std::string(21, 'a') + "..."},
        {thirtyUmlauts, twentyOneUmlauts + "..."},
        {std::string(19, 'a') + "\x01\x01", std::string(19, 'a') + "..."},
    };
    for (const Shown& row : cases) {
        const std::string shown = displayName(row.name, 24);
        EXPECT_EQ(shown, row.display);
        EXPECT_LE(characterCount(shown), 24U);
    }
}

} // namespace
