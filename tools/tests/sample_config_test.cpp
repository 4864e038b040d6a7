// The sample client configuration: the client's own reader takes it whole,
// and it names the level and the display model the data set holds.
#include "data_files.h"

#include "config.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(SampleConfig, TheClientReadsEveryKey)
{
    NLMISC::CConfigFile cf;
    ASSERT_NO_THROW(cf.load(DATAGEN_CLIENT_CONFIG));
    CClientConfig config;
    std::string error;
    ASSERT_TRUE(readClientConfig(cf, config, error)) << error;
    EXPECT_EQ(config.Fullscreen, 0);
    EXPECT_EQ(config.Use32BitZBuffer, 1);
    EXPECT_EQ(config.ServerHost, "127.0.0.1");
    EXPECT_EQ(config.Login, "");
    EXPECT_EQ(config.Password, "");
    EXPECT_EQ(config.PhysicLevel, "level.txt");
    EXPECT_EQ(config.DisplayLevel, "phyBox.ovm");
    EXPECT_EQ(config.FrameRateCap, 60);
    const std::vector<std::string> files = dataFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), config.DisplayLevel), files.end());
}
