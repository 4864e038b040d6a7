// A renderer (the recording device or the real one), the generated data set
// in the file registry, a clock the test turns, and the game's HUD made
// fresh and initialised for every test.
#ifndef VORLIX_CLIENT_TESTS_HUD_FIXTURE_H
#define VORLIX_CLIENT_TESTS_HUD_FIXTURE_H

#include "client_fixture.h"
#include "hud.h"

#include "file/file_system.h"
#include "platform/win32.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "system/timer.h"

#include <map>
#include <string>

class CTestCounter : public ITimerCounter
{
public:
	int64_t counter() override { return Ticks; }
	int64_t frequency() override { return 1000000; }
	void advance(double seconds) { Ticks += int64_t(seconds * 1000000 + 0.5); }
	int64_t Ticks = 0;
};

inline void registerTestData()
{
	static CDirFileSystem data;
	static bool added = false;
	if (!added)
	{
		added = data.setRoot(VORLIX_DATA_DIR "/", "");
		if (added)
			CFileSystemList::add(&data, 0);
	}
}

class CHudTest : public CClientTest
{
protected:
	// deviceFlags for the real device's back buffer reads.
	void openRenderer(uint32_t deviceFlags)
	{
		registerTestData();
		setTimerCounter(&m_Counter);
		m_Renderer = CRenderer::create();
		ASSERT_NE(m_Renderer, nullptr);
		ASSERT_TRUE(m_Renderer->initDirect3D());
		ASSERT_TRUE(m_Renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, deviceFlags, nullptr, 60));
		m_Renderer->initTextConsole();
		hud().init();
	}

	void TearDown() override
	{
		CClientTest::TearDown();
		CRenderer::release();
		UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
		MSG msg;
		while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
		{
		}
		setTimerCounter(nullptr);
	}

	CHud &hud() { return game()->getHud(); }
	CSpriteBatch &sprites() { return hud().getSprites(); }
	const CSprite *bankSprite(uint32 index) { return hud().getSpriteBank().getSprite(index); }

	// The sprite-font characters drawn on the row y from x0 on, read back from
	// the quads by their sprite: gaps are blanks, trailing ones dropped.
	std::string spriteTextAt(float x0, float y, Color *color = nullptr)
	{
		std::map<int, char> cells;
		for (uint32 i = 0; i < sprites().getCount(); ++i)
		{
			const CSpriteQuad *q = sprites().getQuad(i);
			if (q->y0 != y || q->x0 < x0)
				continue;
			char c = 0;
			for (uint32 s = 0; s < 26 && !c; ++s)
				if (sameSprite(q->sprite, bankSprite(HudSpriteLetterA + s)))
					c = char('a' + s);
			for (uint32 s = 0; s < 10 && !c; ++s)
				if (sameSprite(q->sprite, bankSprite(HudSpriteDigit0 + s)))
					c = char('0' + s);
			if (!c)
				continue;
			float column = (q->x0 - x0) / SpriteFontStep;
			if (column != float(int(column)))
				continue;
			cells[int(column)] = c;
			if (color)
				*color = q->colors[0];
		}
		std::string text;
		for (const auto &cell : cells)
		{
			text.resize(size_t(cell.first), ' ');
			text += cell.second;
		}
		return text;
	}

	static bool sameSprite(const CSprite &a, const CSprite *b)
	{
		return b && a.u0 == b->u0 && a.v0 == b->v0 && a.u1 == b->u1 && a.v1 == b->v1 && a.texture == b->texture;
	}

	// The quads drawn with one sprite of the bank.
	std::vector<const CSpriteQuad *> quadsOf(uint32 index)
	{
		std::vector<const CSpriteQuad *> out;
		for (uint32 i = 0; i < sprites().getCount(); ++i)
			if (sameSprite(sprites().getQuad(i)->sprite, bankSprite(index)))
				out.push_back(sprites().getQuad(i));
		return out;
	}

	CTestCounter m_Counter;
	CRenderer *m_Renderer = nullptr;
};

#endif
