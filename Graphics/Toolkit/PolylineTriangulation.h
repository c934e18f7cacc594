#pragma once

// Thick polylines as plain triangles: one quad per segment, mitred joints that
// fall back to bevels at sharp or nearly straight turns, and flat, square or
// round ends. The output lists only grow; every three consecutive points form
// a triangle. Pure functions in single precision; no JUCE.

#include <vector>

struct PolyPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

namespace PolylineCap
{
enum : int
{
    Flat = 0,   // the band ends at the end points
    Square = 1, // the band goes on for half the thickness beyond each end
    Round = 2,  // a half disc at each end
};
} // namespace PolylineCap

// Appends the triangles of a band of the given thickness along the points.
// Fewer than two distinct points append nothing; consecutive equal points are
// skipped. Any other cap style behaves as Flat. Returns `out`.
std::vector<PolyPoint>& TriangulatePolyline(std::vector<PolyPoint>& out, const std::vector<PolyPoint>& points,
                                            int capStyle, float thickness);

// Appends the triangles of a circular arc around `origin` from `start` to
// `end` (clockwise or not, on screen with y down), one per 10 degrees of sweep
// and at least one, each closed at `connect`.
void TriangleFan(std::vector<PolyPoint>& out, bool clockwise, PolyPoint connect, PolyPoint origin, PolyPoint start,
                 PolyPoint end);

// Where the lines through two pieces meet: false when they are parallel, or,
// unless `infinite`, when the meeting point lies outside either piece.
bool IntersectLines(PolyPoint a0, PolyPoint a1, PolyPoint b0, PolyPoint b1, bool infinite, PolyPoint& at);
