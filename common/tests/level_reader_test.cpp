/*
 * Runs readLevel over small level texts and checks which records reach the callbacks, in what
 * order and with what values. Each test passes its text to a helper that clears the global
 * recorder, writes a temporary file and parses it with four callbacks that append to the recorder.
 * The checks then look only at the recorder, so what they see belongs to the latest parse. Between
 * them the cases cover line matching, defaults for fields that can't be read, records cut short
 * and the line length limit.
 */
#include "level_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// What the callbacks saw, in order; callbacks are plain functions, so the
// recorder is global.
struct Seen
{
	std::string order;  // one letter per record: b, s, p, c
	std::vector<CLevelBox> boxes;
	std::vector<CLevelSphere> spheres;
	std::vector<CLevelStartPoint> starts;
	std::vector<CLevelCamera> cameras;
};
Seen g_seen;

// The callbacks copy the record, so the checks made after readLevel returns don't depend on the
// reader's own storage.
void onSphere(const CLevelSphere *r)
{
	g_seen.order += 's';
	g_seen.spheres.push_back(*r);
}
void onBox(const CLevelBox *r)
{
	g_seen.order += 'b';
	g_seen.boxes.push_back(*r);
}
void onStart(const CLevelStartPoint *r)
{
	g_seen.order += 'p';
	g_seen.starts.push_back(*r);
}
void onCamera(const CLevelCamera *r)
{
	g_seen.order += 'c';
	g_seen.cameras.push_back(*r);
}

// Owns a temporary file with the given content. It is removed on destruction, so the object has to
// live until readLevel has returned.
class LevelFile
{
public:
	explicit LevelFile(const std::string &content)
	{
		// mkstemp replaces the six X's in place, so this must be a writable array, and m_path can
		// take the name only after the call.
		char name[] = "/tmp/level_reader_test_XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		// The bytes go out as they are, so CR LF ends and a missing last newline reach the reader
		// unchanged.
		EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
		close(fd);
		m_path = name;
	}
	~LevelFile() { unlink(m_path.c_str()); }
	const char *path() const { return m_path.c_str(); }

private:
	std::string m_path;
};

// Starts from an empty recorder and returns readLevel's own result. References into g_seen's
// vectors must not be kept across a second call, which replaces them.
bool read(const std::string &content)
{
	g_seen = Seen();
	LevelFile file(content);
	return readLevel(file.path(), onSphere, onBox, onStart, onCamera);
}

// Every line holds values that differ from that field's defaults, so a line that was not taken
// shows up in the checks.
const char *FullBox = "box\n"
                      "pos = 1.5 -2 3\n"
                      "rot = 0 0 1 0.5\n"
                      "score = 7\n"
                      "bounce = 1\n"
                      "size = 4 5 6\n";

// The values of a box none of whose field lines were read: zero everywhere except rot[0], which is
// 1.
void expectDefaultBox(const CLevelBox &b)
{
	EXPECT_EQ(b.pos[0], 0.0f);
	EXPECT_EQ(b.pos[1], 0.0f);
	EXPECT_EQ(b.pos[2], 0.0f);
	EXPECT_EQ(b.rot[0], 1.0f);
	EXPECT_EQ(b.rot[1], 0.0f);
	EXPECT_EQ(b.rot[2], 0.0f);
	EXPECT_EQ(b.rot[3], 0.0f);
	EXPECT_EQ(b.score, 0u);
	EXPECT_FALSE(b.bounce);
	EXPECT_EQ(b.size[0], 0.0f);
	EXPECT_EQ(b.size[1], 0.0f);
	EXPECT_EQ(b.size[2], 0.0f);
}

}  // namespace

TEST(LevelReader, MissingFileIsFalseAndCallsNothing)
{
	// This test calls readLevel directly, so it has to clear the recorder itself.
	g_seen = Seen();
	EXPECT_FALSE(readLevel("/nonexistent/dir/level.txt", onSphere, onBox, onStart, onCamera));
	EXPECT_EQ(g_seen.order, "");
	// fopen accepts a directory here; it is no level file all the same.
	EXPECT_FALSE(readLevel("/tmp", onSphere, onBox, onStart, onCamera));
	EXPECT_EQ(g_seen.order, "");
}

TEST(LevelReader, EmptyOrKeywordlessFileIsTrueAndCallsNothing)
{
	// The last text has a line that merely begins with a keyword: "boxes" must not match "box",
	// and without a record the pos line after it is ignored.
	for (const char *content : {"", "\n\n", "// a comment\nboxes\n pos = 1 2 3\n"})
	{
		EXPECT_TRUE(read(content)) << content;
		EXPECT_EQ(g_seen.order, "") << content;
	}
}

TEST(LevelReader, AllFieldsOfEveryKindInFileOrder)
{
	// The kinds come in another order than the callback parameters, so "cbsp" can only result from
	// file order.
	std::string content = std::string("camera\npos = 0 -20 5\nrot = 1 0 0 0.25\n") + FullBox +
	                      "sphere\npos = 9 8 7\nrot = 0 1 0 1\nscore = 3\nbounce = 0\nradius = 2.5\n"
	                      "start point\npos = -1 -2 10\nrot = 0 0 1 3\n";
	ASSERT_TRUE(read(content));
	EXPECT_EQ(g_seen.order, "cbsp");

	const CLevelBox &b = g_seen.boxes[0];
	EXPECT_EQ(b.pos[0], 1.5f);
	EXPECT_EQ(b.pos[1], -2.0f);
	EXPECT_EQ(b.pos[2], 3.0f);
	EXPECT_EQ(b.rot[2], 1.0f);
	EXPECT_EQ(b.rot[3], 0.5f);
	EXPECT_EQ(b.score, 7u);
	EXPECT_TRUE(b.bounce);
	EXPECT_EQ(b.size[0], 4.0f);
	EXPECT_EQ(b.size[1], 5.0f);
	EXPECT_EQ(b.size[2], 6.0f);

	const CLevelSphere &s = g_seen.spheres[0];
	EXPECT_EQ(s.pos[0], 9.0f);
	EXPECT_EQ(s.rot[1], 1.0f);
	EXPECT_EQ(s.score, 3u);
	EXPECT_FALSE(s.bounce);
	EXPECT_EQ(s.radius, 2.5f);

	EXPECT_EQ(g_seen.starts[0].pos[2], 10.0f);
	EXPECT_EQ(g_seen.starts[0].rot[3], 3.0f);
	EXPECT_EQ(g_seen.cameras[0].pos[1], -20.0f);
	EXPECT_EQ(g_seen.cameras[0].rot[3], 0.25f);
}

TEST(LevelReader, KeywordLineMatching)
{
	struct Case
	{
		const char *keyword;
		const char *order;
	};
	// Letter case is ignored, but spacing must match exactly: one space before, after or doubled
	// inside a keyword makes it an ordinary line.
	const Case cases[] = {
	    {"BOX", "b"}, {"Box", "b"}, {"SpHeRe", "s"},      {"START POINT", "p"}, {"Camera", "c"},
	    {"box ", ""}, {" box", ""}, {"start  point", ""}, {"startpoint", ""},   {"bo", ""},
	};
	for (const Case &c : cases)
	{
		ASSERT_TRUE(read(std::string(c.keyword) + "\npos = 1 2 3\nrot = 1 0 0 0\n"));
		EXPECT_EQ(g_seen.order, c.order) << "'" << c.keyword << "'";
	}
}

TEST(LevelReader, PosLineForms)
{
	struct Case
	{
		const char *line;
		float x, y, z;
	};
	// Spaces around '=' are optional. Numbers are taken until one fails: "pos = 4 x 6" keeps 4,
	// stops at x and never reaches 6, so y and z stay 0.
	const Case cases[] = {
	    {"pos = 1 2 3", 1, 2, 3},
	    {"pos=1 2 3", 1, 2, 3},
	    {"pos   =   -1.25\t2e1 3", -1.25f, 20, 3},
	    {"pos = 4 5", 4, 5, 0},
	    {"pos = 4 x 6", 4, 0, 0},
	    {" pos = 1 2 3", 0, 0, 0},  // indented: the word must start the line
	    {"Pos = 1 2 3", 0, 0, 0},   // field words are case-sensitive
	    {"rot = 1 2 3 4", 0, 0, 0},
	};
	for (const Case &c : cases)
	{
		ASSERT_TRUE(read(std::string("start point\n") + c.line + "\nrot = 1 0 0 0\n"));
		ASSERT_EQ(g_seen.starts.size(), 1u) << c.line;
		EXPECT_EQ(g_seen.starts[0].pos[0], c.x) << c.line;
		EXPECT_EQ(g_seen.starts[0].pos[1], c.y) << c.line;
		EXPECT_EQ(g_seen.starts[0].pos[2], c.z) << c.line;
	}
}

TEST(LevelReader, BounceOnlyWhenTheIntegerReadIsOne)
{
	struct Case
	{
		const char *line;
		bool bounce;
	};
	// The value is read as an integer, so 1.5 gives 1 and counts, while 0.9 gives 0. The empty
	// line still fills the bounce slot, which keeps the size line in its place.
	const Case cases[] = {
	    {"bounce = 1", true},    {"bounce = 1.5", true}, {"bounce=1", true},
	    {"bounce = 2", false},   {"bounce = -1", false}, {"bounce = 0.9", false},
	    {"bounce = yes", false}, {"bounce = 0", false},  {"", false},
	};
	for (const Case &c : cases)
	{
		ASSERT_TRUE(read(std::string("box\npos = 0 0 0\nrot = 1 0 0 0\nscore = 0\n") + c.line + "\nsize = 1 1 1\n"));
		ASSERT_EQ(g_seen.boxes.size(), 1u) << c.line;
		EXPECT_EQ(g_seen.boxes[0].bounce, c.bounce) << "'" << c.line << "'";
	}
}

TEST(LevelReader, FieldsAreTakenByPosition)
{
	// rot then pos: each line fails against the other's pattern.
	ASSERT_TRUE(read("box\nrot = 0 0 1 1\npos = 5 5 5\nscore = 2\nbounce = 1\nsize = 1 2 3\n"));
	// Both swapped lines leave their fields at the defaults but use up their slots, so score,
	// bounce and size still line up.
	ASSERT_EQ(g_seen.boxes.size(), 1u);
	EXPECT_EQ(g_seen.boxes[0].pos[0], 0.0f);
	EXPECT_EQ(g_seen.boxes[0].rot[0], 1.0f);
	EXPECT_EQ(g_seen.boxes[0].rot[3], 0.0f);
	EXPECT_EQ(g_seen.boxes[0].score, 2u);
	EXPECT_EQ(g_seen.boxes[0].size[2], 3.0f);

	// A box cut after its rot line: the next keyword is consumed as its score
	// line, the following lines as its bounce and size lines.
	ASSERT_TRUE(read("box\npos = 1 1 1\nrot = 1 0 0 0\n"
	                 "box\npos = 2 2 2\nrot = 1 0 0 0\nscore = 9\nbounce = 1\nsize = 1 1 1\n"
	                 "camera\npos = 3 3 3\nrot = 1 0 0 0\n"));
	// The first box takes "box", "pos = 2 2 2" and "rot = 1 0 0 0" as its score, bounce and size.
	// The score, bounce and size lines left over lie outside any record and are skipped, so the
	// camera is the next record found.
	EXPECT_EQ(g_seen.order, "bc");
	EXPECT_EQ(g_seen.boxes[0].pos[0], 1.0f);
	EXPECT_EQ(g_seen.boxes[0].score, 0u);
	EXPECT_FALSE(g_seen.boxes[0].bounce);
	EXPECT_EQ(g_seen.boxes[0].size[0], 0.0f);
	EXPECT_EQ(g_seen.cameras[0].pos[0], 3.0f);
}

TEST(LevelReader, EndOfFileInsideARecordStillDeliversIt)
{
	ASSERT_TRUE(read("box\npos = 1 2 3"));
	ASSERT_EQ(g_seen.order, "b");
	EXPECT_EQ(g_seen.boxes[0].pos[2], 3.0f);
	EXPECT_EQ(g_seen.boxes[0].rot[0], 1.0f);
	EXPECT_EQ(g_seen.boxes[0].size[0], 0.0f);

	ASSERT_TRUE(read("sphere\n"));
	ASSERT_EQ(g_seen.order, "s");
	EXPECT_EQ(g_seen.spheres[0].radius, 0.0f);

	// The keyword is the last line and has no newline, yet it still starts a record, with every
	// field at its default.
	ASSERT_TRUE(read("box"));
	ASSERT_EQ(g_seen.order, "b");
	expectDefaultBox(g_seen.boxes[0]);
}

TEST(LevelReader, CrLfLineEnds)
{
	// The keyword must match although a carriage return stands before the newline.
	ASSERT_TRUE(read("BOX\r\npos = 1 2 3\r\nrot = 0 1 0 2\r\nscore = 4\r\nbounce = 1\r\nsize = 1 1 1\r\n"
	                 "start point\r\npos = 7 8 9\r\nrot = 1 0 0 0\r\n"));
	ASSERT_EQ(g_seen.order, "bp");
	EXPECT_EQ(g_seen.boxes[0].score, 4u);
	EXPECT_TRUE(g_seen.boxes[0].bounce);
	EXPECT_EQ(g_seen.starts[0].pos[2], 9.0f);
}

TEST(LevelReader, LongLinesAreCutInto254CharacterPieces)
{
	// 300 characters: the first 254 are one line, the last 46 the next.
	std::string longLine(254, 'x');
	// 254 + 11 + 35 characters make 300, so the second piece starts exactly at "pos".
	longLine += "pos = 1 2 3" + std::string(35, ' ');
	ASSERT_EQ(longLine.size(), 300u);
	ASSERT_TRUE(read("start point\n" + longLine + "\nrot = 0 0 1 2\n"));
	ASSERT_EQ(g_seen.order, "p");
	EXPECT_EQ(g_seen.starts[0].pos[0], 0.0f);  // the 254 x's
	EXPECT_EQ(g_seen.starts[0].rot[0], 1.0f);  // "pos = 1 2 3" stood where rot was expected

	// Exactly 254 characters are followed by an empty line, which takes the
	// rot slot; the real rot line then starts nothing.
	std::string exact = "pos = 4 5 6" + std::string(243, ' ');
	ASSERT_EQ(exact.size(), 254u);
	// The final box shows that the reader is looking for keywords again after the displaced rot
	// line.
	ASSERT_TRUE(read("start point\n" + exact + "\nrot = 0 0 1 2\nbox\n"));
	ASSERT_EQ(g_seen.order, "pb");
	EXPECT_EQ(g_seen.starts[0].pos[2], 6.0f);
	EXPECT_EQ(g_seen.starts[0].rot[3], 0.0f);
}

TEST(LevelReader, ValuesPassThroughUnchecked)
{
	ASSERT_TRUE(read("box\npos = nan 1 inf\nrot = 1 0 0 0\nscore = 4294967295\nbounce = 1\nsize = -1 0 2\n"
	                 "start point\npos = 1 1 1\nrot = 1 0 0 0\nstart point\npos = 1 1 1\nrot = 1 0 0 0\n"));
	ASSERT_EQ(g_seen.order, "bpp");
	// Only a NaN differs from itself, so this proves that "nan" was read as a number and not left
	// at 0.
	EXPECT_TRUE(g_seen.boxes[0].pos[0] != g_seen.boxes[0].pos[0]);
	// The largest 32-bit value, which a signed read could not hold.
	EXPECT_EQ(g_seen.boxes[0].score, 4294967295u);
	EXPECT_EQ(g_seen.boxes[0].size[0], -1.0f);
	EXPECT_EQ(g_seen.starts[1].pos[0], 1.0f);  // duplicates kept
}
