#include "Graphics/Sprite.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Sprite, FreshSpriteIsAFirstPassQuadAtHalfValue)
{
    const Sprite s;
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.texture, nullptr);
    EXPECT_EQ(s.value, 0.5f);
    EXPECT_EQ(s.pass, 0);
    EXPECT_EQ(s.stride, 1.0f);
}

TEST(Sprite, CurrentColourKeepsRedInTheLowByte)
{
    EXPECT_EQ(SwapRedBlue(0xFF112233u), 0xFF332211u);
    EXPECT_EQ(SwapRedBlue(SwapRedBlue(0x80ABCDEFu)), 0x80ABCDEFu);

    SpriteColourState state;
    const ScopedSpriteColour bound(state);
    EXPECT_EQ(CurrentSpriteColour(), 0xFF000000u); // opaque black at start

    SetCurrentSpriteColourFromARGB(0xFF102030u); // what the module host's colour service receives
    EXPECT_EQ(CurrentSpriteColour(), 0xFF302010u);
    EXPECT_EQ(state.colour, 0xFF302010u);

    SetCurrentSpriteColour(0xFF6680FFu); // what views store directly
    const Sprite s = MakeAreaSprite(1, 2, 3, 4);
    EXPECT_EQ(s.colour, 0xFF6680FFu);
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.h, 4.0f);
    EXPECT_EQ(s.value, 0.5f);
}

TEST(Sprite, EachRendererHasItsOwnCurrentColour)
{
    // Two editors: binding one's colour leaves the other's alone, and the
    // colour set by one carries across everything drawn while it is bound.
    SpriteColourState first;
    SpriteColourState second;
    {
        const ScopedSpriteColour bindFirst(first);
        SetCurrentSpriteColour(0xFF0000FFu);
        {
            const ScopedSpriteColour bindSecond(second);
            EXPECT_EQ(CurrentSpriteColour(), 0xFF000000u);
            SetCurrentSpriteColour(0xFF00FF00u);
        }
        EXPECT_EQ(CurrentSpriteColour(), 0xFF0000FFu);
    }
    EXPECT_EQ(first.colour, 0xFF0000FFu);
    EXPECT_EQ(second.colour, 0xFF00FF00u);

    // A thread with nothing bound has a colour of its own.
    SetCurrentSpriteColour(0xFF123456u);
    std::uint32_t seenOnOtherThread = 0;
    std::thread other([&] {
        seenOnOtherThread = CurrentSpriteColour();
        SetCurrentSpriteColour(0xFFFFFFFFu);
    });
    other.join();
    EXPECT_EQ(seenOnOtherThread, 0xFF000000u);
    EXPECT_EQ(CurrentSpriteColour(), 0xFF123456u);
}
