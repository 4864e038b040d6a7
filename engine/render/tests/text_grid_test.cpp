// The console's grid on the CPU: placement, wrapping, cuts and runs.
#include "render/text_grid.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include <string>
#include <utility>
#include <vector>

namespace
{

// The grid's rows as text, '.' for an empty cell.
std::vector<std::string> rowsOf(const CTextGrid& grid)
{
    // A carriage return or a byte above 127 comes back as it is, so the expected rows can contain
    // such bytes.
    std::vector<std::string> rows;
    for (uint32_t r = 0; r < grid.rows(); ++r)
    {
        std::string row;
        for (uint32_t c = 0; c < grid.columns(); ++c)
        {
            const uint8_t v = grid.cell(c, r);
            row += v ? char(v) : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

struct PrintCase
{
    // The name is printed when a case fails, since the cases share one test.
    const char* name;
    uint32_t column, row;
    const char* text;
    std::vector<std::string> expected; // a 6 x 3 grid
};

// Each case prints once into a fresh grid, so no case depends on the cells or the cursor left by
// another.
TEST(TextGrid, PlacesWrapsAndDrops)
{
    const std::vector<PrintCase> cases = {
        {"plain", 1, 0, "ab", {".ab...", "......", "......"}},
        {"wraps at the right edge", 4, 0, "abcd", {"....ab", "cd....", "......"}},
        {"line feed", 0, 0, "ab\ncd", {"ab....", "cd....", "......"}},
        {"full row then line feed leaves a row",
         0,
         0,
         "abcdef\ngh",
         {"abcdef", "......", "gh...."}},
        {"last row keeps what comes before the line feed",
         0,
         2,
         "xy\nzz",
         {"......", "......", "xy...."}},
        {"past the last row is dropped", 4, 2, "abcdef", {"......", "......", "....ab"}},
        {"a column past the edge starts the next row", 200, 0, "x", {"......", "x.....", "......"}},
        {"a row past the grid writes nothing", 0, 3, "x", {"......", "......", "......"}},
        {"carriage return is a glyph", 0, 0, "a\rb", {"a\rb...", "......", "......"}},
        {"bytes above 127 are glyphs", 0, 1, "\xdb\xe9", {"......", "\xdb\xe9....", "......"}},
    };
    for (const PrintCase& c : cases)
    {
        CTextGrid grid;
        ASSERT_TRUE(grid.setup(6, 3));
        grid.print(c.column, c.row, c.text);
        EXPECT_EQ(rowsOf(grid), c.expected) << c.name;
        // This holds even for the case that writes no cell: a print call on a grid that is set up
        // ends its clean state, whatever lands in it.
        EXPECT_FALSE(grid.clean()) << c.name;
        EXPECT_TRUE(grid.dirty()) << c.name;
    }
}

TEST(TextGrid, HugeCursorNeverWrapsAround)
{
    CTextGrid grid;
    ASSERT_TRUE(grid.setup(6, 3));
    // Adding 1 to this column in 32 bits would give 0 and put text at the left edge. The second
    // call starts on the last row, but its column is past the edge, so the text moves on to row 3
    // and is dropped.
    grid.print(0xFFFFFFFFu, 0xFFFFFFFFu, "abc");
    grid.print(0xFFFFFFFFu, 2, "xyz");
    EXPECT_EQ(rowsOf(grid), (std::vector<std::string>{"......", "......", "......"}));
}

TEST(TextGrid, EightyColumnsAndALineFeed)
{
    CTextGrid grid;
    ASSERT_TRUE(grid.setup(80, 30));
    grid.print(78, 0, "abcd");
    EXPECT_EQ(grid.cell(78, 0), 'a');
    EXPECT_EQ(grid.cell(79, 0), 'b');
    EXPECT_EQ(grid.cell(0, 1), 'c');
    EXPECT_EQ(grid.cell(1, 1), 'd');
    grid.clear();
    // The 80 characters fill row 0 and the line feed is counted from the row after it, so row 1
    // stays empty and 'y' lands on row 2.
    grid.print(0, 0, (std::string(80, 'x') + "\ny").c_str());
    EXPECT_EQ(grid.cell(79, 0), 'x');
    EXPECT_EQ(grid.cell(0, 1), 0);
    EXPECT_EQ(grid.cell(0, 2), 'y');
}

TEST(TextGrid, FormattedTextIsCutAt4095)
{
    CTextGrid grid;
    ASSERT_TRUE(grid.setup(100, 100));
    // The grid has 10,000 cells, so 5,000 characters would fit. The cut therefore comes from the
    // formatting and not from the grid's end.
    const std::string text(5000, 'q');
    // vprintf takes a va_list, which only a variadic function can build, so this wrapper stands in
    // for a caller.
    auto printf = [&](const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        grid.vprintf(0, 0, format, args);
        va_end(args);
    };
    printf("%s", text.c_str());
    uint32_t written = 0;
    for (uint32_t i = 0; i < grid.cellCount(); ++i)
        written += grid.cellAt(i) != 0;
    EXPECT_EQ(written, 4095u);
    EXPECT_EQ(grid.cellAt(4094), 'q');
    EXPECT_EQ(grid.cellAt(4095), 0);

    // A formatted value lands like plain text; an empty text still marks
    // the grid written.
    grid.clear();
    // The text is "42-ok", five characters in cells 0 to 4, so cell 5 must be empty after the
    // clear.
    printf("%d-%s", 42, "ok");
    EXPECT_EQ(grid.cellAt(0), '4');
    EXPECT_EQ(grid.cellAt(3), 'o');
    EXPECT_EQ(grid.cellAt(5), 0);
    grid.clear();
    EXPECT_TRUE(grid.clean());
    printf("%s", "");
    EXPECT_FALSE(grid.clean());
}

// The two flags are independent. A new grid is both clean and dirty; clear makes it clean again
// but leaves dirty as the caller last set it.
TEST(TextGrid, ClearEmptiesAndKeepsDirty)
{
    CTextGrid grid;
    ASSERT_TRUE(grid.setup(6, 3));
    EXPECT_TRUE(grid.clean());
    EXPECT_TRUE(grid.dirty());
    grid.print(0, 0, "ab");
    grid.setDirty(false);
    grid.clear();
    EXPECT_TRUE(grid.clean());
    EXPECT_FALSE(grid.dirty());
    EXPECT_EQ(grid.cell(0, 0), 0);
    uint32_t first, end;
    EXPECT_FALSE(grid.nextRun(0, &first, &end));
}

// A run is a half-open range of cell numbers, counted row by row: column 2 of row 2 is 2 * 6 + 2 =
// 14, which gives the run 14 to 15.
TEST(TextGrid, RunsCrossRowEnds)
{
    CTextGrid grid;
    ASSERT_TRUE(grid.setup(6, 3));
    grid.print(4, 0, "abc"); // cells 4, 5, 6: one run over the row end
    grid.print(2, 2, "z");   // cell 14
    grid.print(5, 2, "y");   // cell 17, the last
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint32_t first = 0, end = 0, from = 0;
    while (grid.nextRun(from, &first, &end))
    {
        runs.emplace_back(first, end);
        // Searching on from the end of the last run moves the loop forward each time, and it stops
        // once no written cell follows.
        from = end;
    }
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 7}, {14, 15}, {17, 18}}));
}

TEST(TextGrid, SizeLimits)
{
    CTextGrid grid;
    EXPECT_FALSE(grid.setup(0, 5));
    EXPECT_FALSE(grid.hasGrid());
    EXPECT_FALSE(grid.setup(5, 0));
    // One cell more than the limit of 16,383, with a single row, so there are no rows to cut and
    // the set-up is refused.
    EXPECT_FALSE(grid.setup(16384, 1));
    // Without a grid nothing is written or found.
    grid.print(0, 0, "abc");
    EXPECT_TRUE(grid.clean());

    // 4 vertices per cell under 16-bit indices: rows are cut to fit.
    ASSERT_TRUE(grid.setup(100, 200));
    EXPECT_EQ(grid.columns(), 100u);
    // 16,383 / 100 rounds down to 163 rows, which makes 16,300 cells.
    EXPECT_EQ(grid.rows(), 163u);
    EXPECT_LE(grid.cellCount(), CTextGrid::MAX_CELLS);
    // The product of these two overflows 32 bits, so a limit tested on it alone could be misled;
    // the column count by itself is already too large.
    EXPECT_FALSE(grid.setup(0x10000, 0x10001));
    // The widest grid allowed: one row uses up the whole limit, however many rows are asked for.
    ASSERT_TRUE(grid.setup(16383, 0xFFFFFFFFu));
    EXPECT_EQ(grid.rows(), 1u);
    ASSERT_TRUE(grid.setup(80, 30));
    EXPECT_EQ(grid.cellCount(), 2400u);
}

} // namespace
