// The shapes of the generated models, each added to a mesh builder.
#pragma once

#include "mesh_builder.h"

// Faces of an axis-aligned box keep their own vertices (flat normals); the
// top face gets the full colour, the sides and the bottom darker shades.
// Texture coordinates repeat every tile units.
void addBox(CMeshBuilder& mesh, const CVector3& center, const CVector3& half, uint32_t top,
            uint32_t sides, float tile);

// A grid in the plane z = 0 over [-half, half]^2, facing up.
void addWaterPlane(CMeshBuilder& mesh, float half, int cells, float tile);

// Part of the sphere of the given radius about the origin between the polar
// angles theta0 and theta1 (0 at +z, pi at -z), facing outward (or inward,
// normals included), with the ball texture's mapping: u the longitude / 2 pi,
// v the polar angle / pi. colorOf, when given, colours each vertex from its
// unit direction.
void addSphereZone(CMeshBuilder& mesh, float radius, float theta0, float theta1, int rings,
                   int segments, bool inward, uint32_t (*colorOf)(const CVector3& direction));

// One wing of the open ball: the glider's planform from the centre line to
// the tip on the side sign (+1 right, -1 left), nose towards -y, a closed
// shell of a thin upper and lower skin within the unit sphere.
void addGliderWing(CMeshBuilder& mesh, float side);
