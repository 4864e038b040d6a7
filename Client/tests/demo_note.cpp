/*
 * Parses state notes and compares two of them through gtest expectations. expectSameNote runs both
 * texts through readNote, then wants discrete fields equal and clocks and positions within
 * tolerances. A mismatch prints both notes, or the player and clock for a position.
 */
#include "demo_note.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{

const double SessionTolerance = 0.2;
const double PlaceTolerance = 1e-3;
// Running: "Go" shows for the session clock's first two seconds.
const int StateRunning = 4;
const double GoSeconds = 2.0;

}  // namespace

// The first word of a line picks its field; a line starting with none of the known words is kept
// whole, so it still gets compared. The text is cut after five characters, "text Go" giving "Go",
// which keeps blanks inside it.
CNote readNote(const std::string &text)
{
	CNote note;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line))
	{
		std::istringstream words(line);
		std::string kind;
		words >> kind;
		if (kind == "clock")
			words >> note.Clock;
		else if (kind == "session")
			words >> note.Session;
		else if (kind == "state")
			words >> note.State;
		else if (kind == "text")
			note.Text = line.size() > 5 ? line.substr(5) : "";
		else if (kind == "player")
		{
			CNote::CPlayerLine p;
			std::string id, name, open, score, total;
			words >> id >> name >> p.X >> p.Y >> p.Z >> open >> score >> total;
			p.Key = id + " " + name + " " + open + " " + score + " " + total;
			note.Players.push_back(p);
		}
		else
			note.Lines.push_back(line);
	}
	return note;
}

void expectSameNote(const std::string &got, const std::string &want)
{
	CNote a = readNote(got), b = readNote(want);
	const std::string both = got + "\nwanted\n" + want;
	EXPECT_NEAR(a.Clock, b.Clock, 1e-6) << both;
	EXPECT_EQ(a.State, b.State) << both;
	EXPECT_NEAR(a.Session, b.Session, SessionTolerance) << both;
	// While running, a wanted session clock of 2.1 s skips the text, one of 2.5 s compares it.
	bool textDecided = !(b.State == StateRunning && std::fabs(b.Session - GoSeconds) < SessionTolerance);
	if (textDecided)
	{
		EXPECT_EQ(a.Text, b.Text) << both;
	}
	EXPECT_EQ(a.Lines, b.Lines) << both;
	// Has to stop here on a mismatch: the loop indexes both lists by the size of the first.
	ASSERT_EQ(a.Players.size(), b.Players.size()) << both;
	for (size_t i = 0; i < a.Players.size(); ++i)
	{
		EXPECT_EQ(a.Players[i].Key, b.Players[i].Key) << both;
		EXPECT_NEAR(a.Players[i].X, b.Players[i].X, PlaceTolerance) << a.Players[i].Key << " at " << a.Clock;
		EXPECT_NEAR(a.Players[i].Y, b.Players[i].Y, PlaceTolerance) << a.Players[i].Key << " at " << a.Clock;
		EXPECT_NEAR(a.Players[i].Z, b.Players[i].Z, PlaceTolerance) << a.Players[i].Key << " at " << a.Clock;
	}
}
