/*
 * Keeps text as one flat array of bytes, row after row, where zero marks an empty cell. Printing
 * fills cells, and nextRun lets the caller walk the filled stretches. Setup and printing raise the
 * dirty flag, which the caller resets once it has taken the cells over.
 */
#include "render/text_grid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool CTextGrid::setup(uint32_t columns, uint32_t rows)
{
    release();
    if (columns == 0 || rows == 0 || columns > MAX_CELLS)
        return false;
    // The product is 64-bit so that it cannot wrap. Since columns is at most MAX_CELLS here, at
    // least one row remains.
    if (uint64_t(columns) * rows > MAX_CELLS)
        rows = MAX_CELLS / columns;
    m_cells = static_cast<uint8_t*>(std::calloc(size_t(columns) * rows, 1));
    if (!m_cells)
        return false;
    m_columns = columns;
    m_rows = rows;
    m_cellCount = columns * rows;
    m_clean = true;
    m_dirty = true;
    return true;
}

void CTextGrid::release()
{
    std::free(m_cells);
    m_cells = nullptr;
    m_columns = 0;
    m_rows = 0;
    m_cellCount = 0;
    m_clean = true;
    m_dirty = false;
}

void CTextGrid::clear()
{
    if (!m_cells || m_clean)
        return;
    std::memset(m_cells, 0, m_cellCount);
    m_clean = true;
}

void CTextGrid::print(uint32_t column, uint32_t row, const char* text)
{
    if (!m_cells || !text)
        return;
    uint32_t x = column, y = row;
    for (uint32_t i = 0; i < MAX_TEXT && text[i]; ++i)
    {
        // y only grows while inside the grid, so it never wraps around.
        if (x >= m_columns)
        {
            x = 0;
            if (y < m_rows)
                ++y;
        }
        // Text running past the last row is dropped; nothing scrolls.
        if (y >= m_rows)
            break;
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n')
        {
            x = 0;
            ++y;
            continue;
        }
        m_cells[y * m_columns + x] = c;
        ++x;
    }
    m_dirty = true;
    m_clean = false;
}

void CTextGrid::vprintf(uint32_t column, uint32_t row, const char* format, va_list args)
{
    if (!m_cells || !format)
        return;
    char text[MAX_TEXT + 1];
    // Longer output is cut to MAX_TEXT characters and still terminated; a formatting error prints
    // as empty text.
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    print(column, row, text);
}

// The run is [first, end) and may cross row ends. With cells 0, 0, A, B, 0, starting at 0 gives 2
// and 4; starting again at 4 returns false and leaves the outputs alone.
bool CTextGrid::nextRun(uint32_t from, uint32_t* first, uint32_t* end) const
{
    uint32_t i = from;
    while (i < m_cellCount && m_cells[i] == 0)
        ++i;
    if (i >= m_cellCount)
        return false;
    uint32_t j = i;
    while (j < m_cellCount && m_cells[j] != 0)
        ++j;
    *first = i;
    *end = j;
    return true;
}
