// A renderer on the recording device with a hidden window, for the scene
// tests that draw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/renderer.h"
#include "testing/render_testing.h"

class SceneFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fake.install();
        ASSERT_NO_FATAL_FAILURE(render_testing::openHiddenRenderer(640, 480, 0));
        m_fake.calls.clear();
    }

    void TearDown() override
    {
        render_testing::closeRenderer();
        m_fake.uninstall();
    }

    // The calls starting with any of the prefixes, joined with " | ".
    std::string calls(std::initializer_list<const char*> prefixes) const
    {
        std::string out;
        for (const std::string& c : m_fake.calls)
            for (const char* p : prefixes)
                if (c.rfind(p, 0) == 0)
                {
                    out += (out.empty() ? "" : " | ") + c;
                    break;
                }
        return out;
    }

    platform::CFakeD3D8 m_fake;
};
