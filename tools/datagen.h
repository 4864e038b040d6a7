// The sample data set: one function per generated file, each writing its
// file into the output directory and returning false on failure.
#pragma once

#include <string>

bool writeLogo(const std::string& dir);            // logo.png
bool writeBackground(const std::string& dir);      // back.png
bool writeSphereTexture(const std::string& dir);   // ptexsphere.png
bool writeSpecularTexture(const std::string& dir); // ptexspec.png
bool writeHudSprites(const std::string& dir);      // hud.ovs
bool writeLoginFont(const std::string& dir);       // login.ovf
bool writeFlySound(const std::string& dir);        // fly.wav
bool writeOpenSound(const std::string& dir);       // open.wav
bool writeCloseSound(const std::string& dir);      // close.wav
bool writeReadySound(const std::string& dir);      // ready.wav
bool writeMusic(const std::string& dir);           // zik.mp3
bool writeDisplayLevel(const std::string& dir);    // phyBox.ovm, from the level file
bool writeRampDecoration(const std::string& dir);  // rampe2.ovm, from the level file
bool writeSkyBox(const std::string& dir);          // skybox.ovm
bool writeOpenPart1(const std::string& dir);       // psopen1.ovm
bool writeOpenPart2(const std::string& dir);       // psopen2.ovm
bool writeClosedPart1(const std::string& dir);     // psclose1.ovm
bool writeClosedPart2(const std::string& dir);     // psclose2.ovm
bool writePlayerBox(const std::string& dir);       // pbox.ovm

// The level text file the display model is built from (the server's own by
// default).
void setLevelFile(const std::string& path);
