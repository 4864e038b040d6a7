// vorlix_datagen OUTPUT_DIR [LEVEL_FILE]: writes the client's sample data
// set; the display model follows the level file (the server's by default).
#include "datagen.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace
{

struct CGenerator
{
    // Used only in the failure message. The function picks its own file name, so the two must be
    // kept alike.
    const char* file;
    bool (*write)(const std::string& dir);
};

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
    {"phyBox.ovm", writeDisplayLevel},
    {"rampe2.ovm", writeRampDecoration},
    {"skybox.ovm", writeSkyBox},
    {"psopen1.ovm", writeOpenPart1},
    {"psopen2.ovm", writeOpenPart2},
    {"psclose1.ovm", writeClosedPart1},
    {"psclose2.ovm", writeClosedPart2},
    {"pbox.ovm", writePlayerBox},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [LEVEL_FILE]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Has to come before the loop, since phyBox.ovm and rampe2.ovm are made from this file.
    if (argc == 3)
        setLevelFile(argv[2]);
    std::error_code error;
    // With an error code the call does not throw when it fails. The code is not read, because the
    // test below decides, and it also accepts a directory that already existed.
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir))
    {
        std::fprintf(stderr, "vorlix_datagen: cannot create %s\n", dir.c_str());
        return 1;
    }
    int failures = 0;
    // A failed file does not stop the others; it is reported and counted.
    for (const CGenerator& g : kGenerators)
    {
        if (!g.write(dir))
        {
            std::fprintf(stderr, "vorlix_datagen: cannot write %s/%s\n", dir.c_str(), g.file);
            ++failures;
        }
    }
    // One failure or several give 1; 2 is kept for wrong arguments.
    return failures ? 1 : 0;
}
