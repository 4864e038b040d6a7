// An in-memory stream for tests, with an optional cap on the bytes it accepts
// so write failures can be provoked.
#pragma once

#include "file/data_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Reads and writes share one position. The cap counts bytes accepted over the stream's whole life,
// so overwriting uses it up too.
class CMemoryStream : public IDataStream {
public:
    explicit CMemoryStream(std::vector<uint8_t> bytes = {}, size_t writeCap = SIZE_MAX)
        : m_bytes(std::move(bytes)), m_cap(writeCap)
    {
    }

    void close() override {}
    int32_t read(void* buffer, int32_t bytes) override
    {
        if (bytes <= 0)
            return 0;
        // A seek may leave the position past the end; the check keeps the unsigned subtraction
        // from wrapping.
        const size_t left = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
        const size_t n = std::min(left, size_t(bytes));
        // Only a short read sets the flag: taking 4 of 4 bytes leaves it clear, and the next read
        // sets it.
        if (n < size_t(bytes))
            m_eof = true;
        if (n)
            std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return int32_t(n);
    }
    int32_t write(const void* buffer, int32_t bytes) override
    {
        if (bytes <= 0)
            return 0;
        // With a cap of 10 and 8 already written, a request for 5 stores 2 and returns 2.
        const size_t n = std::min(size_t(bytes), m_cap > m_written ? m_cap - m_written : 0);
        if (m_pos + n > m_bytes.size())
            m_bytes.resize(m_pos + n);
        if (n)
            std::memcpy(m_bytes.data() + m_pos, buffer, n);
        m_pos += n;
        m_written += n;
        return int32_t(n);
    }
    int32_t size() override { return int32_t(m_bytes.size()); }
    int32_t tell() override { return int32_t(m_pos); }
    bool seek(int32_t offset, int32_t origin) override
    {
        // An unknown origin gives -1, which the next check rejects with the position unchanged.
        int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(m_pos) : origin == 2 ? int64_t(m_bytes.size()) : -1;
        if (base < 0 || base + offset < 0)
            return false;
        m_pos = size_t(base + offset);
        m_eof = false;
        return true;
    }
    bool eof() override { return m_eof; }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    size_t m_cap;
    size_t m_written = 0;
    bool m_eof = false;
};
