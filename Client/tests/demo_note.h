// The client's state note (the test hook's screen.txt): read, and two of
// them compared as the same moment of a game.
#ifndef VORLIX_CLIENT_TESTS_DEMO_NOTE_H
#define VORLIX_CLIENT_TESTS_DEMO_NOTE_H

#include <string>
#include <vector>

struct CNote
{
	double Clock = -1;
	double Session = 0;
	int State = -1;
	std::string Text;
	std::vector<std::string> Lines;  // watched, own and chat
	struct CPlayerLine
	{
		std::string Key;  // id, name, open flag, score, total
		double X, Y, Z;
	};
	std::vector<CPlayerLine> Players;
};

CNote readNote(const std::string &text);

// The same moment: the lines equal and the balls where the interpolation put
// them, to a thousandth. The session's clock starts in whichever frame the
// countdown ran out, so it may differ by a frame, or by the steps between
// two arrivals after a seek; the state text, which turns on it, is left out
// where that decides it.
void expectSameNote(const std::string &got, const std::string &want);

#endif
