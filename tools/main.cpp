// vorlix_datagen OUTPUT_DIR: writes the client's sample data set.
#include "datagen.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace
{

struct CGenerator
{
    const char* file;
    bool (*write)(const std::string& dir);
};

// Model files (meshes and nodes) join this table once the engine can save them.
const CGenerator kGenerators[] = {
    {"logo.png", writeLogo},
    {"back.png", writeBackground},
    {"ptexsphere.png", writeSphereTexture},
    {"ptexspec.png", writeSpecularTexture},
    {"hud.ovs", writeHudSprites},
    {"login.ovf", writeLoginFont},
    {"fly.wav", writeFlySound},
    {"open.wav", writeOpenSound},
    {"close.wav", writeCloseSound},
    {"ready.wav", writeReadySound},
    {"zik.mp3", writeMusic},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir))
    {
        std::fprintf(stderr, "vorlix_datagen: cannot create %s\n", dir.c_str());
        return 1;
    }
    int failures = 0;
    for (const CGenerator& g : kGenerators)
    {
        if (!g.write(dir))
        {
            std::fprintf(stderr, "vorlix_datagen: cannot write %s/%s\n", dir.c_str(), g.file);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
