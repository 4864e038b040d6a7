// The stand-alone pictures: readable PNGs of the sizes and kinds the client
// relies on.
#include "data_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{

CPicture load(const std::string& name, bool* hasAlpha = nullptr)
{
    const Bytes bytes = readFile(dataPath(name));
    CPicture picture;
    EXPECT_TRUE(decodePng(bytes.data(), bytes.size(), picture, hasAlpha)) << name;
    return picture;
}

float luminance(const uint8_t* p)
{
    return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
}

int channelDistance(const uint8_t* a, const uint8_t* b)
{
    int d = 0;
    for (int c = 0; c < 4; ++c)
        d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    return d;
}

} // namespace

TEST(Images, SizesArePowersOfTwo)
{
    struct
    {
        const char* file;
        int width, height; // 0: any power of two
    } cases[] = {
        {"logo.png", 256, 256},
        {"back.png", 256, 256},
        {"ptexsphere.png", 0, 0},
        {"ptexspec.png", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const CPicture p = load(c.file);
        EXPECT_TRUE(isPowerOfTwo(p.width));
        EXPECT_TRUE(isPowerOfTwo(p.height));
        if (c.width)
        {
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
        }
    }
}

TEST(Images, LogoIsDrawnOnAClearBackground)
{
    bool alpha = false;
    const CPicture p = load("logo.png", &alpha);
    ASSERT_TRUE(alpha);
    ASSERT_EQ(p.width, 256);
    EXPECT_EQ(p.at(0, 0)[3], 0);
    EXPECT_EQ(p.at(255, 255)[3], 0);
    // The design is centred on column 120, where the screens put the middle
    // of the 640-pixel screen (the logo is drawn at x 200).
    long opaque = 0;
    double sumX = 0.0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)[3] > 128)
            {
                ++opaque;
                sumX += x + 0.5;
            }
    ASSERT_GT(opaque, 256 * 256 / 8);
    EXPECT_NEAR(sumX / double(opaque), 120.0, 6.0);
}

TEST(Images, BackgroundIsOpaqueAndTilesSeamlessly)
{
    bool alpha = true;
    const CPicture p = load("back.png", &alpha);
    EXPECT_FALSE(alpha);
    ASSERT_EQ(p.width, 256);
    ASSERT_EQ(p.height, 256);
    // Across the tile's edges the picture changes no more than between any
    // two neighbouring pixels inside it.
    int inside = 0, across = 0;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j + 1 < 256; ++j)
        {
            inside = std::max(inside, channelDistance(p.at(j, i), p.at(j + 1, i)));
            inside = std::max(inside, channelDistance(p.at(i, j), p.at(i, j + 1)));
        }
    for (int i = 0; i < 256; ++i)
    {
        across = std::max(across, channelDistance(p.at(255, i), p.at(0, i)));
        across = std::max(across, channelDistance(p.at(i, 255), p.at(i, 0)));
    }
    EXPECT_LE(across, inside);
    // Dark enough for the grey texts drawn over it.
    double sum = 0.0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            sum += luminance(p.at(x, y));
    EXPECT_LT(sum / (256.0 * 256.0), 0.35);
}

TEST(Images, BallTexturesAreLightAndDarkWithAHighlight)
{
    const CPicture sphere = load("ptexsphere.png");
    const CPicture spec = load("ptexspec.png");
    auto stats = [](const CPicture& p, double& mean, float& peak)
    {
        double sum = 0.0;
        peak = 0.0f;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
            {
                const float l = luminance(p.at(x, y));
                sum += l;
                peak = std::max(peak, l);
            }
        mean = sum / double(p.width * p.height);
    };
    double mean = 0.0;
    float peak = 0.0f;
    // Multiplied by the players' colours: light, so the colours show.
    stats(sphere, mean, peak);
    EXPECT_GT(mean, 0.75);
    // Added over the ball: mostly dark, with a bright spot.
    stats(spec, mean, peak);
    EXPECT_LT(mean, 0.12);
    EXPECT_GT(peak, 0.95f);
}
