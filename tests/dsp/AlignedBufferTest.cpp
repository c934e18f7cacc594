/*
 * Checks AlignedBuffer's ownership rules. A new buffer of any size, zero included, gives a
 * non-null, aligned, zero-filled data pointer inside its raw block. A move hands the pointer over
 * and leaves the source empty and non-owning. A Wrap view points at outside memory and never frees
 * it.
 */
#include "dsp/AlignedBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace
{
bool IsAligned(const float* p)
{
    // An address counts as aligned only when it is an exact multiple of kAlignmentBytes; any
    // remainder fails.
    return reinterpret_cast<std::uintptr_t>(p) % AlignedBuffer::kAlignmentBytes == 0;
}
} // namespace

TEST(AlignedBufferTest, NewBufferIsAlignedZeroedAndOwned)
{
    // Size 0 must still give a non-null, aligned pointer, and 4097 is an odd size one past a power
    // of two.
    for (std::uint32_t size : {0u, 1u, 5u, 4097u})
    {
        SCOPED_TRACE(size);
        AlignedBuffer buffer(size);
        EXPECT_EQ(buffer.size, size);
        EXPECT_TRUE(buffer.owns);
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_TRUE(IsAligned(buffer.data));
        // data must lie within the first kSpareFloats floats of raw, the slack from which the
        // aligned start is chosen.
        EXPECT_GE(buffer.data, buffer.raw);
        EXPECT_LT(buffer.data, buffer.raw + AlignedBuffer::kSpareFloats);
        for (std::uint32_t i = 0; i < size; ++i)
            ASSERT_EQ(buffer.data[i], 0.0f) << i;
        if (size > 0)
            buffer.data[size - 1] = 1.0f; // the whole range is writable
    }
}

TEST(AlignedBufferTest, MovesHandOverOwnershipOnce)
{
    AlignedBuffer a(8);
    a.data[3] = 7.0f;
    float* const memory = a.data;

    AlignedBuffer b(std::move(a));
    EXPECT_EQ(b.data, memory);
    EXPECT_EQ(b.size, 8u);
    EXPECT_TRUE(b.owns);
    // The moved-from buffer reads as empty (null data, size 0, not owning), so its destructor has
    // nothing to free.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_FALSE(a.owns);

    AlignedBuffer c(3);
    c = std::move(b); // c's own memory is released, b's taken over
    EXPECT_EQ(c.data, memory);
    EXPECT_EQ(c.data[3], 7.0f);
    EXPECT_FALSE(b.owns);

    float external[4] = {1, 2, 3, 4};
    {
        AlignedBuffer view = AlignedBuffer::Wrap(external, 4);
        EXPECT_FALSE(view.owns);
        EXPECT_EQ(view.data, external);
        // Clear writes through the view into external, which the check after the scope reads.
        view.Clear();
    } // the view's destruction leaves the memory alone
    EXPECT_EQ(external[3], 0.0f);
}
