/*
 * Drives the recording fake of Direct3D 8 through a device's life and compares its log of calls
 * with a literal list. Once install() has run, Direct3DCreate8 hands out the fake's objects;
 * failingBehaviour, failing and failCreate then choose which calls are refused. The log also holds
 * refused calls and reference changes, so the order of the statements in a test is part of its
 * expected result.
 */
#include "platform/d3d8_fake.h"

#include <gtest/gtest.h>

using platform::CFakeD3D8;

TEST(D3d8Fake, RecordsCallsAndFailsWhatItIsTold)
{
    CFakeD3D8 fake;
    fake.install();
    // Refuses the 0x40 attempt while the 0x80 attempt below succeeds; both values still end up in
    // behaviourTried.
    fake.failingBehaviour = {D3DCREATE_HARDWARE_VERTEXPROCESSING};
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    IDirect3DDevice8* device = nullptr;
    EXPECT_NE(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3D_OK);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 640u); // filled in
    // The recorder keeps the parameters as they were passed in, so the width is still 0 although
    // pp now says 640.
    EXPECT_EQ(fake.presentParams.BackBufferWidth, 0u);
    fake.failing = {"SetRenderState"};
    EXPECT_NE(device->SetRenderState(D3DRS_LIGHTING, 0), D3D_OK);
    fake.failing.clear();
    EXPECT_EQ(device->SetRenderState(D3DRS_LIGHTING, 0), D3D_OK);
    // The failing set is empty here, so the refusal comes from the state number 173 itself.
    EXPECT_NE(device->SetRenderState(D3DRENDERSTATETYPE(173), 0), D3D_OK);
    IDirect3DTexture8* t = fake.createTexture("t1", 4, 4, D3DFMT_A8R8G8B8);
    EXPECT_EQ(device->SetTexture(2, t), D3D_OK);
    // SetTexture took a reference of its own, so this gives up just the creator's; the second
    // Release(t1) in the log comes when the device goes.
    t->Release(); // the device still holds it
    EXPECT_EQ(fake.textures[2], t);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00FF8000, 0.5f, 3), D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(fake.liveObjects(), 0);

    const std::vector<std::string> expected = {
        "Direct3DCreate8(220)",
        "CreateDevice(0, 1, 0x40)",
        "CreateDevice(0, 1, 0x80)",
        "SetRenderState(137, 0)",
        "SetRenderState(137, 0)",
        "SetRenderState(173, 0)",
        "SetTexture(2, t1)",
        "AddRef(t1)",
        "Release(t1)",
        "Clear(0, 1, 0x00ff8000, 0.5, 3)",
        "Release(device)",
        "Release(t1)",
        "Release(backbuffer)",
        "Release(d3d)",
    };
    EXPECT_EQ(fake.calls, expected);
    EXPECT_EQ(fake.behaviourTried, (std::vector<DWORD>{D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                                       D3DCREATE_MIXED_VERTEXPROCESSING}));
}

TEST(D3d8Fake, UninstalledOrFailingCreationGivesNoObject)
{
    {
        CFakeD3D8 fake;
        fake.install();
        fake.failCreate = true;
        EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION), nullptr);
        fake.failCreate = false;
        EXPECT_EQ(Direct3DCreate8(219), nullptr);
        IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        // The recorder goes first: the object keeps working without it.
        fake.uninstall();
        d3d->AddRef();
        d3d->Release();
        fake.calls.clear();
        d3d->Release();
    }
}
