// PNG encoding through libpng, into memory (for files that embed pictures)
// or a file. No time stamp or text chunk is written, so equal pictures give
// equal bytes.
#pragma once

#include "canvas.h"

#include <cstdint>
#include <string>
#include <vector>

// withAlpha false writes an RGB picture (the alpha channel is dropped).
bool encodePng(const CCanvas& canvas, bool withAlpha, std::vector<uint8_t>& out);
bool writePng(const std::string& path, const CCanvas& canvas, bool withAlpha);
