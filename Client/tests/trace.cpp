#include "trace.h"

#include <chrono>
#include <cmath>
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
			else if (word == "p")
			{
				CTraceBall b;
				std::string s, bb;
				line >> b.Id >> b.Drawn.X >> b.Drawn.Y >> b.Drawn.Z >> s >> b.Server.X >> b.Server.Y >> b.Server.Z >>
				    bb >> b.Behind;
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
