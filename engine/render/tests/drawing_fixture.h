// A renderer on the recording device with a hidden window, for the drawing
// tests; and small helpers for images and PNG files.
#pragma once

#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/image.h"
#include "render/renderer.h"
#include "testing/render_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class DrawingFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fake.install();
        ASSERT_NO_FATAL_FAILURE(render_testing::openHiddenRenderer(640, 480, 0));
        m_renderer = g_renderer;
        m_fake.calls.clear();
        ASSERT_TRUE(m_dir.valid());
    }

    void TearDown() override
    {
        render_testing::closeRenderer();
        m_fake.uninstall();
    }

    // An RGBA PNG of w x h in the test's directory; pixel (x, y) has red x,
    // green y, blue 7 and alpha 255. Returns its path.
    std::string writePng(const std::string& name, uint32_t w, uint32_t h)
    {
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
                p[3] = 255;
            }
        const std::string path = m_dir.file(name);
        EXPECT_TRUE(render_testing::writeRgbaPng(path, rgba, w, h));
        return path;
    }

    std::vector<std::string> calls(const std::string& prefix) const
    {
        return m_fake.callsStartingWith(prefix);
    }

    platform::CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
    CTempDir m_dir{"vorlix_drawing"};
};

// An image of the format whose byte k of pixel (x, y) is x + 3y + 50k (mod 256).
inline bool makeImage(CImage& image, uint32_t w, uint32_t h, uint32_t format)
{
    if (!image.create(w, h, format))
        return false;
    const uint32_t bpp = CImage::bytesPerPixel(format);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < bpp; ++k)
                image.pixels()[(size_t(y) * w + x) * bpp + k] = uint8_t(x + 3 * y + 50 * k);
    return true;
}
