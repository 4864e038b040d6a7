// A renderer on the recording device with a hidden window, for the drawing
// tests; and small helpers for images and PNG files.
#pragma once

#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/image.h"
#include "render/renderer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DrawingFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fake.install();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        ASSERT_TRUE(m_renderer->initDirect3D());
        ASSERT_TRUE(m_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
        m_fake.calls.clear();
        char dir[] = "/tmp/vorlix_drawing_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }

    void TearDown() override
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
        m_fake.uninstall();
        for (const std::string& f : m_files)
            std::remove(f.c_str());
        rmdir(m_dir.c_str());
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
        const std::string path = m_dir + "/" + name;
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGBA;
        EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr), 0);
        m_files.push_back(path);
        return path;
    }

    std::vector<std::string> calls(const std::string& prefix) const
    {
        return m_fake.callsStartingWith(prefix);
    }

    platform::CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
    std::string m_dir;
    std::vector<std::string> m_files;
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
