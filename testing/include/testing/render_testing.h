// Shared by the engine tests that open a renderer on a hidden window: the
// window's opening and closing, reads of the back buffer and PNG files.
#pragma once

#include "platform/win32.h"
#include "render/renderer.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace render_testing
{

// Creates the renderer and opens its hidden 32-bit window (g_renderer).
// Call as ASSERT_NO_FATAL_FAILURE(openHiddenRenderer(...)).
inline void openHiddenRenderer(uint32_t width, uint32_t height, uint32_t deviceFlags)
{
	ASSERT_NE(CRenderer::create(), nullptr);
	ASSERT_TRUE(g_renderer->initDirect3D());
	ASSERT_TRUE(g_renderer->openWindow(width, height, 32, WINDOW_HIDDEN, false, deviceFlags, nullptr, 60));
}

// Releases the renderer and its window class, and drops what the window
// left queued, so the next test starts clean.
inline void closeRenderer()
{
	CRenderer::release();
	UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
	MSG msg;
	while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
	{
	}
}

// The back buffer's B, G, R, A rows, top row first.
inline bool readBackBuffer(CRenderer &renderer, std::vector<uint8_t> &bgra, uint32_t &width, uint32_t &height)
{
	IDirect3DSurface8 *surface = renderer.getBackBuffer()->getSurface();
	width = renderer.getBackBuffer()->getWidth();
	height = renderer.getBackBuffer()->getHeight();
	D3DLOCKED_RECT locked;
	if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
		return false;
	bgra.clear();
	for (uint32_t y = 0; y < height; ++y)
	{
		const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch;
		bgra.insert(bgra.end(), row, row + width * 4);
	}
	surface->UnlockRect();
	return true;
}

// The back buffer's B, G, R, A rows; empty when it cannot be read.
inline std::vector<uint8_t> backBuffer(CRenderer &renderer)
{
	std::vector<uint8_t> bgra;
	uint32_t width = 0;
	uint32_t height = 0;
	readBackBuffer(renderer, bgra, width, height);
	return bgra;
}

// 0xRRGGBB of pixel (x, y) of B, G, R, A rows of the width.
inline uint32_t rgbAt(const std::vector<uint8_t> &bgra, uint32_t width, uint32_t x, uint32_t y)
{
	const uint8_t *p = &bgra[(size_t(y) * width + x) * 4];
	return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Pixels that differ from b, g, r (alpha ignored).
inline size_t countOther(const std::vector<uint8_t> &bgra, uint8_t b, uint8_t g, uint8_t r)
{
	size_t n = 0;
	for (size_t i = 0; i + 3 < bgra.size(); i += 4)
		if (bgra[i] != b || bgra[i + 1] != g || bgra[i + 2] != r)
			++n;
	return n;
}

inline bool writePng(const std::string &path, const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height,
                     uint32_t format)
{
	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	image.width = width;
	image.height = height;
	image.format = format;
	return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// R, G, B, A rows, top row first.
inline bool writeRgbaPng(const std::string &path, const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height)
{
	return writePng(path, rgba, width, height, PNG_FORMAT_RGBA);
}

// A frame read back, for a person to look at: alpha forced opaque, since
// the back buffer's is undefined.
inline bool writeFramePng(const std::string &path, std::vector<uint8_t> bgra, uint32_t width, uint32_t height)
{
	for (size_t i = 3; i < bgra.size(); i += 4)
		bgra[i] = 255;
	return writePng(path, bgra, width, height, PNG_FORMAT_BGRA);
}

}  // namespace render_testing
