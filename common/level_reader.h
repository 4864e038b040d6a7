// Level text file reader, shared by the server and the client.
#ifndef VORLIX_LEVEL_READER_H
#define VORLIX_LEVEL_READER_H

#include <cstdint>

// rot is an axis (x, y, z) then an angle in radians; (1, 0, 0, 0) is no rotation.
struct CLevelBox
{
	float pos[3];
	float rot[4];
	uint32_t score;
	bool bounce;
	float size[3];  // full edge lengths
};

struct CLevelSphere
{
	float pos[3];
	float rot[4];
	uint32_t score;
	bool bounce;
	float radius;
};

struct CLevelStartPoint
{
	float pos[3];
	float rot[4];
};

struct CLevelCamera
{
	float pos[3];
	float rot[4];
};

typedef void (*TLevelSphereCallback)(const CLevelSphere *);
typedef void (*TLevelBoxCallback)(const CLevelBox *);
typedef void (*TLevelStartPointCallback)(const CLevelStartPoint *);
typedef void (*TLevelCameraCallback)(const CLevelCamera *);

// Reads the level file at path and hands every record to its callback, in
// file order; the record lives only for the call. All four callbacks must be
// given. Returns false only when the file cannot be opened.
bool readLevel(const char *path, TLevelSphereCallback cbSphere, TLevelBoxCallback cbBox,
               TLevelStartPointCallback cbStartPoint, TLevelCameraCallback cbCamera);

#endif
