// The text console's character grid: placement, wrapping and the runs of
// written cells that are drawn. The renderer owns one and draws it.
#pragma once

#include <cstdarg>
#include <cstdint>

class CTextGrid
{
public:
    // The console's indices are 16-bit: 4 vertices per cell must stay below
    // 65,536, and 0xFFFF is kept free.
    static constexpr uint32_t MAX_CELLS = 16383;
    // Formatted text beyond this many characters is cut.
    static constexpr uint32_t MAX_TEXT = 4095;

    CTextGrid() = default;
    CTextGrid(const CTextGrid&) = delete;
    CTextGrid& operator=(const CTextGrid&) = delete;
    ~CTextGrid() { release(); }

    // An empty grid of columns x rows; rows are cut so that the grid holds at
    // most MAX_CELLS cells. False (and no grid) for an empty size or no memory.
    bool setup(uint32_t columns, uint32_t rows);
    void release();

    // Empties the grid when it is not known to be empty; dirty is untouched.
    void clear();
    // Writes from (column, row), wrapping at the right edge; "\n" goes to the
    // start of the next row; text past the last row is dropped.
    void print(uint32_t column, uint32_t row, const char* text);
    void vprintf(uint32_t column, uint32_t row, const char* format, va_list args);

    // The next run [*first, *end) of written cells at or after from, scanning
    // the grid as one sequence; false when there is none.
    bool nextRun(uint32_t from, uint32_t* first, uint32_t* end) const;

    bool hasGrid() const { return m_cells != nullptr; }
    uint32_t columns() const { return m_columns; }
    uint32_t rows() const { return m_rows; }
    uint32_t cellCount() const { return m_cellCount; }
    uint8_t cell(uint32_t column, uint32_t row) const
    {
        return column < m_columns && row < m_rows ? m_cells[row * m_columns + column] : 0;
    }
    uint8_t cellAt(uint32_t index) const { return index < m_cellCount ? m_cells[index] : 0; }
    bool clean() const { return m_clean; }
    bool dirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }

private:
    uint8_t* m_cells = nullptr;
    uint32_t m_columns = 0;
    uint32_t m_rows = 0;
    uint32_t m_cellCount = 0;
    bool m_clean = true;
    bool m_dirty = false;
};
