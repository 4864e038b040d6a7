#pragma once

#include <cstdint>

// 0xAARRGGBB, Direct3D's colour layout.
typedef uint32_t Color;
