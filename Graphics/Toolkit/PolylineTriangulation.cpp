/*
 * Turns a polyline into a flat triangle list. TriangulatePolyline makes one Segment per pair of
 * distinct consecutive points, holding the centre line and two edges offset half the thickness to
 * each side, and emits two triangles per segment. Joint resolves each interior joint, either
 * moving both edges to their mitre crossings or adding a bevel triangle and separating where one
 * band ends from where the next starts. Caps move the outer edge points (square) or add half-disc
 * fans from TriangleFan (round).
 */
#include "Graphics/Toolkit/PolylineTriangulation.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kMitreLimit = 0.349066f; // 20 degrees

PolyPoint Add(PolyPoint a, PolyPoint b)
{
    return {a.x + b.x, a.y + b.y};
}
PolyPoint Sub(PolyPoint a, PolyPoint b)
{
    return {a.x - b.x, a.y - b.y};
}
PolyPoint Scale(PolyPoint a, float s)
{
    return {a.x * s, a.y * s};
}
float Cross(PolyPoint a, PolyPoint b)
{
    return a.x * b.y - a.y * b.x;
}
float Length(PolyPoint a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}
PolyPoint Normalised(PolyPoint a)
{
    const float l = Length(a);
    // A zero vector stays zero instead of dividing by zero.
    return l > 0.0f ? Scale(a, 1.0f / l) : PolyPoint{};
}

struct Piece
{
    PolyPoint a, b;
    PolyPoint Direction() const { return Sub(b, a); }
};

struct Segment
{
    Piece centre, edge1, edge2;
};

void Triangle(std::vector<PolyPoint>& out, PolyPoint a, PolyPoint b, PolyPoint c)
{
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
}

// The joint of segment A with the following segment B: where A's band ends
// and B's starts, and the bevel triangle when the turn is too sharp (or too
// slight) for a mitre.
void Joint(std::vector<PolyPoint>& out, const Segment& A, const Segment& B, PolyPoint& e1, PolyPoint& e2,
           PolyPoint& next1, PolyPoint& next2)
{
    const PolyPoint d1 = Normalised(A.centre.Direction());
    const PolyPoint d2 = Normalised(B.centre.Direction());
    // Clamped because rounding can push the dot product of unit vectors just past ±1, where acos
    // returns NaN.
    const float cosine = std::clamp((d1.x * d2.x + d1.y * d2.y) / (Length(d1) * Length(d2)), -1.0f, 1.0f);
    const float phi = std::acos(cosine);
    // Folding angles past 90 degrees treats a near reversal like a near straight line: phi 90
    // gives a mitre, while phi 10 or 170 wraps to 10, below the limit, and gives a bevel.
    const float wrapped = phi > kPi / 2 ? kPi - phi : phi;

    if (wrapped >= kMitreLimit)
    {
        // Mitre: each edge meets the next segment's matching edge where the infinite lines cross,
        // and both quads share those points; parallel edges keep A's end.
        if (!IntersectLines(A.edge1.a, A.edge1.b, B.edge1.a, B.edge1.b, true, e1))
            e1 = A.edge1.b;
        if (!IntersectLines(A.edge2.a, A.edge2.b, B.edge2.a, B.edge2.b, true, e2))
            e2 = A.edge2.b;
        next1 = e1;
        next2 = e2;
        return;
    }

    // The sign of the cross product decides which edge is treated as outer (edge1 for the negative
    // case).
    const bool clockwise = d1.x * d2.y - d2.x * d1.y < 0.0f;
    const Piece& outerA = clockwise ? A.edge1 : A.edge2;
    const Piece& innerA = clockwise ? A.edge2 : A.edge1;
    const Piece& outerB = clockwise ? B.edge1 : B.edge2;
    const Piece& innerB = clockwise ? B.edge2 : B.edge1;

    PolyPoint inner;
    // The inner edges must cross as finite pieces; otherwise A's inner edge keeps its end, and B's
    // inner side starts at A's outer end for turns past 90 degrees, else at A's inner end.
    const bool meets = IntersectLines(innerA.a, innerA.b, innerB.a, innerB.b, false, inner);
    if (!meets)
        inner = innerA.b;
    const PolyPoint innerStart = meets ? inner : (phi > kPi / 2 ? outerA.b : innerA.b);

    // Closes the wedge between A's outer end and B's outer start.
    Triangle(out, outerA.b, outerB.a, inner);
    // e1, e2 end A's quad and next1, next2 start B's; outer points go to the outer edge's slot (1
    // when clockwise, 2 otherwise).
    if (clockwise)
    {
        e1 = outerA.b;
        e2 = inner;
        next1 = outerB.a;
        next2 = innerStart;
    }
    else
    {
        e1 = inner;
        e2 = outerA.b;
        next1 = innerStart;
        next2 = outerB.a;
    }
}
} // namespace

bool IntersectLines(PolyPoint a0, PolyPoint a1, PolyPoint b0, PolyPoint b1, bool infinite, PolyPoint& at)
{
    const PolyPoint r = Sub(a1, a0);
    const PolyPoint s = Sub(b1, b0);
    // A cross product within 0.0001 of zero counts as parallel (or a zero-length piece) and
    // reports no meeting.
    const float c = Cross(r, s);
    if (std::fabs(c) < 0.0001f)
        return false;
    const PolyPoint q = Sub(b0, a0);
    // Fractions along each piece: a from (0,0) to (2,0) and b from (1,-1) to (1,1) give c = 4, t =
    // 0.5, u = 0.5 and the point (1,0).
    const float t = Cross(q, s) / c;
    const float u = Cross(q, r) / c;
    if (!infinite && (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f))
        return false;
    // `at` is left untouched whenever false is returned.
    at = Add(a0, Scale(r, t));
    return true;
}

void TriangleFan(std::vector<PolyPoint>& out, bool clockwise, PolyPoint connect, PolyPoint origin, PolyPoint start,
                 PolyPoint end)
{
    const PolyPoint v1 = Sub(start, origin);
    const PolyPoint v2 = Sub(end, origin);
    float a1 = std::atan2(v1.y, v1.x);
    float a2 = std::atan2(v2.y, v2.x);
    // One angle is moved by a full turn so the sweep runs the requested way even when that is the
    // long way round.
    if (clockwise)
    {
        if (a2 > a1)
            a2 -= 2 * kPi;
    }
    else if (a1 > a2)
    {
        a1 -= 2 * kPi;
    }
    const float sweep = a2 - a1;
    // A sweep of 1 radian gives floor(5.73) = 5 triangles; even a zero sweep gives one.
    const int n = std::max(1, static_cast<int>(std::floor(std::fabs(sweep) * 5.7295756f)));

    PolyPoint previous = start;
    for (int k = 1; k <= n; ++k)
    {
        // The last step lands exactly on `end`, not on a rotated approximation of it.
        PolyPoint next = end;
        if (k < n)
        {
            const float angle = sweep * static_cast<float>(k) / static_cast<float>(n);
            const float cs = std::cos(angle), sn = std::sin(angle);
            // Intermediate points rotate start about origin by a fraction of the sweep, keeping
            // its radius.
            next = Add(origin, {v1.x * cs - v1.y * sn, v1.x * sn + v1.y * cs});
        }
        Triangle(out, previous, next, connect);
        previous = next;
    }
}

std::vector<PolyPoint>& TriangulatePolyline(std::vector<PolyPoint>& out, const std::vector<PolyPoint>& points,
                                            int capStyle, float thickness)
{
    if (points.size() < 2)
        return out;

    std::vector<Segment> segments;
    segments.reserve(points.size() - 1);
    const float half = thickness / 2;
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
    {
        const PolyPoint a = points[i], b = points[i + 1];
        // Skipped before the normal is computed, which would otherwise divide by a zero length.
        if (a.x == b.x && a.y == b.y)
            continue;
        const PolyPoint d = Sub(b, a);
        // Unit normal (-dy, dx); edge1 lies half the thickness along it and edge2 half against it.
        const PolyPoint n = Scale(PolyPoint{-d.y, d.x}, 1.0f / Length(d));
        const PolyPoint offset = Scale(n, half);
        segments.push_back({{a, b}, {Add(a, offset), Add(b, offset)}, {Sub(a, offset), Sub(b, offset)}});
    }
    if (segments.empty())
        return out;

    // These references stay valid because nothing is added to segments afterwards.
    const Segment& first = segments.front();
    const Segment& last = segments.back();
    PolyPoint start1 = first.edge1.a, start2 = first.edge2.a;
    PolyPoint end1 = last.edge1.b, end2 = last.edge2.b;

    if (capStyle == PolylineCap::Square)
    {
        // Square caps push the first edge points back and the last ones forward by half the
        // thickness along each edge's direction.
        start1 = Sub(start1, Scale(Normalised(first.edge1.Direction()), half));
        start2 = Sub(start2, Scale(Normalised(first.edge2.Direction()), half));
        end1 = Add(end1, Scale(Normalised(last.edge1.Direction()), half));
        end2 = Add(end2, Scale(Normalised(last.edge2.Direction()), half));
    }
    else if (capStyle == PolylineCap::Round)
    {
        // Fans around each end of the centre line, turning opposite ways at the two ends so each
        // half disc bulges away from the band.
        TriangleFan(out, false, first.centre.a, first.centre.a, first.edge1.a, first.edge2.a);
        TriangleFan(out, true, last.centre.b, last.centre.b, last.edge1.b, last.edge2.b);
    }

    PolyPoint s1 = start1, s2 = start2;
    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        PolyPoint e1, e2, next1, next2;
        if (i + 1 == segments.size())
        {
            e1 = end1;
            e2 = end2;
        }
        else
        {
            Joint(out, segments[i], segments[i + 1], e1, e2, next1, next2);
        }
        // Two triangles per quad sharing the diagonal s2 to e1.
        Triangle(out, s1, s2, e1);
        Triangle(out, e1, s2, e2);
        s1 = next1;
        s2 = next2;
    }
    return out;
}
