// The materials the generated models carry in their primitive groups. Each
// call makes a new material that the mesh it is given to owns.
#pragma once

class CMaterial;

CMaterial* makeLevelMaterial(); // level boxes and the decoration
CMaterial* makeWaterMaterial(); // the water plane
CMaterial* makeSkyMaterial();   // the sky: no depth writes, no culling
CMaterial* makeCoreMaterial();  // the box inside the ball
