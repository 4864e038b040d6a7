#include "trace.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

double distance(const CTracePoint &a, const CTracePoint &b)
{
	return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

const CTraceBall *CTraceFrame::ball(int id) const
{
	for (const CTraceBall &b : Balls)
		if (b.Id == id)
			return &b;
	return nullptr;
}

std::vector<CTraceFrame> parseTrace(const std::string &text)
{
	std::vector<CTraceFrame> frames;
	size_t start = 0;
	while (true)
	{
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			break;
		std::istringstream line(text.substr(start, end - start));
		start = end + 1;
		CTraceFrame f;
		std::string word;
		if (!(line >> f.Ms))
			continue;
		while (line >> word)
		{
			if (word == "state")
				line >> f.State;
			else if (word == "own")
				line >> f.Own;
			else if (word == "c")
				line >> f.Correction >> f.Snapped;
			else if (word == "p")
			{
				CTraceBall b;
				std::string s, bb, o;
				line >> b.Id >> b.Drawn.X >> b.Drawn.Y >> b.Drawn.Z >> s >> b.Server.X >> b.Server.Y >> b.Server.Z >>
				    bb >> b.Behind >> o >> b.Open;
				f.Balls.push_back(b);
			}
			else if (word == "k")
			{
				std::string kind, key;
				line >> kind >> key;
				f.Key = kind + " " + key;
			}
		}
		frames.push_back(f);
	}
	return frames;
}

double steadyMs()
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::vector<CTraceFrame> &CTraceTail::frames()
{
	std::ifstream in(m_Path, std::ios::binary);
	in.seekg(long(m_Read));
	std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	size_t last = more.rfind('\n');
	if (last != std::string::npos)
	{
		std::vector<CTraceFrame> f = parseTrace(more.substr(0, last + 1));
		m_Frames.insert(m_Frames.end(), f.begin(), f.end());
		m_Read += last + 1;
	}
	return m_Frames;
}

bool ownAtRest(const std::vector<CTraceFrame> &frames, double ms, double within)
{
	if (frames.empty() || !frames.back().ball(frames.back().Own))
		return false;
	const CTraceFrame &last = frames.back();
	CTracePoint now = last.ball(last.Own)->Drawn;
	for (size_t i = frames.size(); i-- > 0 && last.Ms - frames[i].Ms < ms;)
	{
		const CTraceBall *b = frames[i].ball(last.Own);
		if (!b || distance(b->Drawn, now) > within || frames[i].State != 4)
			return false;
	}
	return frames.front().Ms < last.Ms - ms;
}
