#include "Graphics/Toolkit/PolylineTriangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using Points = std::vector<PolyPoint>;

void ExpectPoint(const PolyPoint& p, float x, float y, const char* what)
{
    EXPECT_NEAR(p.x, x, 1e-5f) << what;
    EXPECT_NEAR(p.y, y, 1e-5f) << what;
}

Points Triangulate(const Points& in, int cap, float thickness)
{
    Points out;
    TriangulatePolyline(out, in, cap, thickness);
    return out;
}

float MinX(const Points& p)
{
    return std::min_element(p.begin(), p.end(), [](auto a, auto b) { return a.x < b.x; })->x;
}
float MaxX(const Points& p)
{
    return std::max_element(p.begin(), p.end(), [](auto a, auto b) { return a.x < b.x; })->x;
}
} // namespace

TEST(PolylineTriangulation, NothingWithoutTwoDistinctPoints)
{
    for (const Points& in : {Points{}, Points{{1, 1}}, Points{{2, 3}, {2, 3}}, Points{{2, 3}, {2, 3}, {2, 3}}})
        EXPECT_TRUE(Triangulate(in, PolylineCap::Round, 4.0f).empty()) << in.size();
}

TEST(PolylineTriangulation, AStraightSegmentIsTwoTrianglesAndItsCapsExtendIt)
{
    const Points line = {{0, 0}, {10, 0}};
    const Points flat = Triangulate(line, PolylineCap::Flat, 2.0f);
    ASSERT_EQ(flat.size(), 6u);
    ExpectPoint(flat[0], 0, 1, "first triangle");
    ExpectPoint(flat[1], 0, -1, "first triangle");
    ExpectPoint(flat[2], 10, 1, "first triangle");
    ExpectPoint(flat[3], 10, 1, "second triangle");
    ExpectPoint(flat[4], 0, -1, "second triangle");
    ExpectPoint(flat[5], 10, -1, "second triangle");
    EXPECT_EQ(Triangulate(line, 7, 2.0f).size(), 6u) << "an unknown style is flat";

    const Points square = Triangulate(line, PolylineCap::Square, 2.0f);
    ASSERT_EQ(square.size(), 6u);
    EXPECT_FLOAT_EQ(MinX(square), -1.0f);
    EXPECT_FLOAT_EQ(MaxX(square), 11.0f);

    // Round caps: a half disc of 17 triangles at each end, before the band.
    const Points round = Triangulate(line, PolylineCap::Round, 2.0f);
    ASSERT_EQ(round.size(), (17u + 17u + 2u) * 3u);
    for (std::size_t t = 0; t < 17; ++t)
    {
        ExpectPoint(round[3 * t + 2], 0, 0, "start fan closes at the first point");
        ExpectPoint(round[3 * (17 + t) + 2], 10, 0, "end fan closes at the last point");
    }
    for (std::size_t i = 0; i < 3 * 17; ++i)
    {
        EXPECT_LE(round[i].x, 1e-5f) << "the start cap lies behind the start";
        EXPECT_NEAR(std::hypot(round[i].x, round[i].y), i % 3 == 2 ? 0.0f : 1.0f, 1e-5f);
        EXPECT_GE(round[3 * 17 + i].x, 10.0f - 1e-5f) << "the end cap lies beyond the end";
    }
    EXPECT_NEAR(MinX(round), -1.0f, 0.005f);
    EXPECT_NEAR(MaxX(round), 11.0f, 0.005f);
}

TEST(PolylineTriangulation, TurnsOfTwentyDegreesOrMoreAreMitredSharperOnesBevelled)
{
    // A right angle: the band's outer corner at (11, -1), the inner at (9, 1).
    const Points corner = Triangulate({{0, 0}, {10, 0}, {10, 10}}, PolylineCap::Flat, 2.0f);
    ASSERT_EQ(corner.size(), 12u) << "two quads, no joint triangle";
    ExpectPoint(corner[2], 9, 1, "first segment ends at the inner corner");
    ExpectPoint(corner[5], 11, -1, "and at the outer corner");
    ExpectPoint(corner[6], 9, 1, "second segment starts there");
    ExpectPoint(corner[7], 11, -1, "second segment starts there");

    // Just at and just below 20 degrees of turn.
    auto turned = [](float degrees) {
        const float a = degrees * 3.14159265f / 180.0f;
        return Triangulate({{0, 0}, {10, 0}, {10 + 10 * std::cos(a), 10 * std::sin(a)}}, PolylineCap::Flat, 2.0f);
    };
    EXPECT_EQ(turned(20.5f).size(), 12u);
    EXPECT_EQ(turned(19.5f).size(), 15u);
    // Turning back by 170 degrees wraps to 10: a bevel with one joint triangle.
    EXPECT_EQ(turned(170.0f).size(), 15u);
    EXPECT_EQ(turned(150.0f).size(), 12u);
}

TEST(PolylineTriangulation, ABevelJoinsTheOuterEdgesAroundTheInnerCorner)
{
    // A 10-degree turn upwards: clockwise by the cross-product sign, so the
    // first edges (below the line) are the outer ones.
    const float a = 10.0f * 3.14159265f / 180.0f;
    const Points in = {{0, 0}, {10, 0}, {10 + 10 * std::cos(a), -10 * std::sin(a)}};
    const Points out = Triangulate(in, PolylineCap::Flat, 2.0f);
    ASSERT_EQ(out.size(), 15u);
    // The joint triangle comes first: A's outer end (10, 1), B's outer start
    // (10 + sin a, cos a), and the inner corner on the other side.
    ExpectPoint(out[0], 10, 1, "A's outer edge end");
    ExpectPoint(out[1], 10 + std::sin(a), std::cos(a), "B's outer edge start");
    EXPECT_LT(out[2].y, 0.0f);
    EXPECT_NEAR(out[2].x, 10.0f - std::tan(a / 2), 1e-4f);
    // The first band ends at the outer end and the inner corner; the second
    // starts at B's outer start and the inner corner.
    ExpectPoint(out[5], 10, 1, "first band ends at the outer end");
    ExpectPoint(out[8], out[2].x, out[2].y, "and at the inner corner");
    ExpectPoint(out[9], out[1].x, out[1].y, "second band starts at B's outer start");
    ExpectPoint(out[10], out[2].x, out[2].y, "and at the inner corner");
}

TEST(PolylineTriangulation, RepeatedPointsInTheMiddleAreSkipped)
{
    const Points plain = Triangulate({{0, 0}, {10, 0}, {10, 10}}, PolylineCap::Square, 3.0f);
    const Points repeated = Triangulate({{0, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 10}}, PolylineCap::Square, 3.0f);
    ASSERT_EQ(plain.size(), repeated.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        ExpectPoint(repeated[i], plain[i].x, plain[i].y, "same band");
}

TEST(PolylineTriangulation, FansStepTenDegreesAndMeetTheirEndExactly)
{
    Points out;
    // A quarter turn: floor(pi/2 * 5.7295756) = 8 triangles (the factor is
    // a little under 18 / pi).
    TriangleFan(out, false, {0, 0}, {0, 0}, {1, 0}, {0, 1});
    ASSERT_EQ(out.size(), 24u);
    ExpectPoint(out[0], 1, 0, "starts at the start point");
    ExpectPoint(out[22], 0, 1, "ends at the end point");
    // A sweep of a few degrees still makes one triangle.
    out.clear();
    TriangleFan(out, true, {5, 5}, {0, 0}, {1, 0}, {1, -0.01f});
    EXPECT_EQ(out.size(), 3u);

    PolyPoint at;
    EXPECT_FALSE(IntersectLines({0, 0}, {1, 0}, {0, 1}, {1, 1}, true, at)) << "parallel";
    EXPECT_FALSE(IntersectLines({0, 0}, {1, 0}, {2, -1}, {2, 1}, false, at)) << "beyond the first piece";
    ASSERT_TRUE(IntersectLines({0, 0}, {1, 0}, {2, -1}, {2, 1}, true, at));
    ExpectPoint(at, 2, 0, "infinite lines meet");
}
