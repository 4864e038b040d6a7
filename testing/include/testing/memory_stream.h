// Shared by the engine tests that read and write streams.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/data_stream.h"

// A stream over a byte vector for tests; writes fail past writeLimit.
class CMemoryStream : public IDataStream
{
public:
	std::vector<unsigned char> bytes;
	// A position in the stream, not a count per call; the default sets no practical limit.
	size_t writeLimit = size_t(-1);

	CMemoryStream() = default;
	explicit CMemoryStream(std::vector<unsigned char> data) : bytes(std::move(data)) {}

	void close() override {}
	int32_t read(void *buffer, int32_t n) override
	{
		if (n <= 0)
			return 0;
		// A seek may go past the end, where the subtraction would wrap around.
		const size_t left = m_pos < bytes.size() ? bytes.size() - m_pos : 0;
		const size_t k = std::min(size_t(n), left);
		// Set only by a read that falls short: with 10 bytes at position 8, reading 4 returns 2
		// and sets it, reading 2 does not.
		if (k < size_t(n))
			m_eof = true;
		if (k)
			std::memcpy(buffer, bytes.data() + m_pos, k);
		m_pos += k;
		return int32_t(k);
	}
	int32_t write(const void *buffer, int32_t n) override
	{
		if (n <= 0)
			return 0;
		const size_t room = m_pos < writeLimit ? writeLimit - m_pos : 0;
		const size_t k = std::min(size_t(n), room);
		// Grows only; overwriting inside the data keeps what follows, and a gap left by a seek is
		// filled with zeros.
		if (bytes.size() < m_pos + k)
			bytes.resize(m_pos + k);
		if (k)
			std::memcpy(bytes.data() + m_pos, buffer, k);
		m_pos += k;
		return int32_t(k);
	}
	int32_t size() override { return int32_t(bytes.size()); }
	int32_t tell() override { return int32_t(m_pos); }
	bool seek(int32_t offset, int32_t origin) override
	{
		// Origins 0, 1 and 2 count from start, position and end; another value fails and leaves
		// the position alone.
		long base = origin == 0 ? 0 : origin == 1 ? long(m_pos) : origin == 2 ? long(bytes.size()) : -1;
		if (base < 0 || base + offset < 0)
			return false;
		m_pos = size_t(base + offset);
		m_eof = false;
		return true;
	}
	bool eof() override { return m_eof; }

private:
	size_t m_pos = 0;
	bool m_eof = false;
};
