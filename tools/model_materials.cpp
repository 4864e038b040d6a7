#include "model_materials.h"

// Materials wait for the engine's material class; until then the groups
// carry none.
CMaterial* makeLevelMaterial()
{
    return nullptr;
}

CMaterial* makeWaterMaterial()
{
    return nullptr;
}

CMaterial* makeSkyMaterial()
{
    return nullptr;
}

CMaterial* makeCoreMaterial()
{
    return nullptr;
}
