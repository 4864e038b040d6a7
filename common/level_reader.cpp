/*
 * Turns a level text file into records, handed out one callback call at a time. The main loop
 * looks for a keyword line, fills a record with defaults, lets the matching routine consume the
 * lines below it, then passes the record on. Fields are found by their position under the keyword,
 * so the order of the reads here is the file format. Lines outside a record that match no keyword
 * are skipped.
 */
#include "level_reader.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{

const int LineBufferSize = 256;

// Reads one line of at most 254 characters (a longer line continues as the
// next one) and strips trailing CR and LF. False at end of file.
bool readLine(FILE *f, char *buf)
{
	// fgets counts the terminator in its limit, so 255 here means 254 characters.
	if (fgets(buf, LineBufferSize - 1, f) == nullptr)
	{
		buf[0] = '\0';
		return false;
	}
	size_t len = strlen(buf);
	while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
		buf[--len] = '\0';
	return true;
}

// Only line is folded to lower case, and only for A to Z, so keyword must be given in lower case.
// Spaces count: "box " with a trailing space is no match.
bool sameNoCase(const char *line, const char *keyword)
{
	for (; *line != '\0' && *keyword != '\0'; ++line, ++keyword)
	{
		unsigned char a = static_cast<unsigned char>(*line);
		unsigned char b = static_cast<unsigned char>(*keyword);
		if (a >= 'A' && a <= 'Z')
			a = static_cast<unsigned char>(a - 'A' + 'a');
		if (a != b)
			return false;
	}
	// Both strings must end together; otherwise "boxes" would pass for "box".
	return *line == '\0' && *keyword == '\0';
}

void setPosRotDefaults(float pos[3], float rot[4])
{
	pos[0] = pos[1] = pos[2] = 0.0f;
	rot[0] = 1.0f;
	rot[1] = rot[2] = rot[3] = 0.0f;
}

// Each routine consumes its lines by position, whatever they hold; a line that
// does not match its pattern leaves the remaining fields at their defaults.
// They return false once the file has ended.
bool readPosRot(FILE *f, float pos[3], float rot[4])
{
	char line[LineBufferSize];
	if (!readLine(f, line))
		return false;
	// sscanf stores values as it goes: "pos = 1 2" sets x and y and leaves z at the caller's
	// default.
	sscanf(line, "pos = %f %f %f", &pos[0], &pos[1], &pos[2]);
	if (!readLine(f, line))
		return false;
	sscanf(line, "rot = %f %f %f %f", &rot[0], &rot[1], &rot[2], &rot[3]);
	return true;
}

bool readPosRotScoreBounce(FILE *f, float pos[3], float rot[4], uint32_t &score, bool &bounce)
{
	if (!readPosRot(f, pos, rot))
		return false;
	char line[LineBufferSize];
	if (!readLine(f, line))
		return false;
	unsigned int s = 0;
	if (sscanf(line, "score = %u", &s) == 1)
		score = s;
	if (!readLine(f, line))
		return false;
	int b = 0;
	// Just the value 1 means bouncing; 0, 2 or a line that does not match all give false.
	bounce = sscanf(line, "bounce = %d", &b) == 1 && b == 1;
	return true;
}

bool readBox(FILE *f, CLevelBox &box)
{
	if (!readPosRotScoreBounce(f, box.pos, box.rot, box.score, box.bounce))
		return false;
	char line[LineBufferSize];
	if (!readLine(f, line))
		return false;
	sscanf(line, "size = %f %f %f", &box.size[0], &box.size[1], &box.size[2]);
	return true;
}

bool readSphere(FILE *f, CLevelSphere &sphere)
{
	if (!readPosRotScoreBounce(f, sphere.pos, sphere.rot, sphere.score, sphere.bounce))
		return false;
	char line[LineBufferSize];
	if (!readLine(f, line))
		return false;
	sscanf(line, "radius = %f", &sphere.radius);
	return true;
}

bool readStartPoint(FILE *f, CLevelStartPoint &sp)
{
	return readPosRot(f, sp.pos, sp.rot);
}

bool readCamera(FILE *f, CLevelCamera &cam)
{
	return readPosRot(f, cam.pos, cam.rot);
}

}  // namespace

bool readLevel(const char *path, TLevelSphereCallback cbSphere, TLevelBoxCallback cbBox,
               TLevelStartPointCallback cbStartPoint, TLevelCameraCallback cbCamera)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		return false;
	// A directory opens here but cannot be read as a file.
	struct stat st;
	if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))
	{
		fclose(f);
		return false;
	}

	char line[LineBufferSize];
	bool more = true;
	while (more && readLine(f, line))
	{
		if (sameNoCase(line, "box"))
		{
			CLevelBox box;
			setPosRotDefaults(box.pos, box.rot);
			box.score = 0;
			box.bounce = false;
			box.size[0] = box.size[1] = box.size[2] = 0.0f;
			// The record is handed over even when the file ends inside it. After "box" and "pos =
			// 1 2 3" alone, the callback gets that position with a size of 0, and more then ends
			// the loop.
			more = readBox(f, box);
			cbBox(&box);
		}
		else if (sameNoCase(line, "sphere"))
		{
			CLevelSphere sphere;
			setPosRotDefaults(sphere.pos, sphere.rot);
			sphere.score = 0;
			sphere.bounce = false;
			sphere.radius = 0.0f;
			more = readSphere(f, sphere);
			cbSphere(&sphere);
		}
		else if (sameNoCase(line, "start point"))
		{
			CLevelStartPoint sp;
			setPosRotDefaults(sp.pos, sp.rot);
			more = readStartPoint(f, sp);
			cbStartPoint(&sp);
		}
		else if (sameNoCase(line, "camera"))
		{
			CLevelCamera cam;
			setPosRotDefaults(cam.pos, cam.rot);
			more = readCamera(f, cam);
			cbCamera(&cam);
		}
	}
	fclose(f);
	return true;
}
