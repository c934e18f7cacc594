/*
 * Advances a list's scroll state by one frame from the frame's mouse record. UpdateScroll first
 * blends or decays the velocity, then moves the position by the release, wheel, drag or coasting
 * step and clamps it. Last, it either steps one row on a plain click or, once the button is up,
 * settles on a whole row. The two public entry points differ only in the type the coasting step is
 * computed in.
 */
#include "Graphics/Toolkit/KineticScroll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Allows 0.02 rows past each bound, so a drag or fling can overshoot slightly.
void Clamp(ListScrollState& s)
{
    s.position = std::clamp(s.position, s.minimum - 0.02, s.maximum + 0.02);
}

template <typename Step>
double UpdateScroll(ListScrollState& s, MouseState& m, const Sprite& r)
{
    const double old = s.position;
    const float mx = static_cast<float>(m.x), my = static_cast<float>(m.y);
    const bool inside = r.x <= mx && mx < r.x + r.w && r.y <= my && my < r.y + r.h;
    const bool verticalDrag = m.dragging != 0 && std::abs(m.dragX) < std::abs(m.dragY);
    // For example, 5 visible rows in 100 px give 0.05 rows per pixel.
    const double rowsPerPixel = static_cast<double>(s.visibleRows) / static_cast<double>(r.h);

    // While dragging, the velocity is the frame's movement plus half the previous velocity, which
    // smooths jittery drags.
    if (inside && verticalDrag)
        s.velocity = m.deltaY + 0.5 * s.velocity;
    else
        s.velocity = 0.9 * s.velocity;

    if (inside && (m.pressed != 0 || m.wheelY != 0.0f))
    {
        m.pressed = 0;
        if (s.active == 0)
            s.active = 1;
        else
            s.velocity = 0.0; // a press stops a fling
    }

    if (s.active != 0)
    {
        if (m.released != 0)
        {
            if (inside)
            {
                s.position += m.deltaY * rowsPerPixel;
                Clamp(s);
            }
        }
        else if (m.wheelY != 0.0f)
        {
            s.position += m.wheelY;
            Clamp(s);
        }
        else if (inside && verticalDrag)
        {
            s.position += m.deltaY * rowsPerPixel;
            Clamp(s);
        }
        else
        {
            // For example, a velocity of 2 px at 0.05 rows per pixel gives a step of 0.1, below
            // the snapping threshold of 0.15, so the position does not coast. Only the pull
            // applies: at 3.4 it becomes 0.7 * 3.4 + 0.3 * round(3.6) = 3.58.
            const Step step = static_cast<Step>(s.velocity * rowsPerPixel);
            const Step threshold = static_cast<Step>(s.snapping != 0 ? 0.15 : 0.05);
            if (std::fabs(step) > threshold)
                s.position += step;
            Clamp(s);
            if (s.snapping != 0 && std::fabs(step) < static_cast<Step>(0.167))
                s.position = 0.7 * s.position + 0.3 * std::round(s.position + 2 * step);
        }
    }

    if (s.clickSteps != 0 && inside && m.consumed == 0 && m.clicked != 0 && m.dragging == 0)
    {
        // Steps back from the nearest row: at 2.6 the target is 3 - 1 = 2.
        double target = std::floor(s.position + 0.5) - 1.0;
        if (target < s.minimum)
            target = s.maximum; // wraps to the other end
        s.active = 0;
        s.velocity = 0.0;
        if (target != s.position)
        {
            s.rowChanged = 1;
            s.settledRow = target;
            s.position = target;
        }
    }
    else if (s.active != 0 && m.down == 0)
    {
        // Rests only within 0.001 of a whole row, so the state stays active while the snapping
        // pull is still closing in.
        const double n = std::round(s.position);
        if (std::fabs(s.position - n) <= 0.001)
        {
            s.active = 0;
            s.velocity = 0.0;
            s.position = n;
            if (n != s.settledRow)
            {
                s.rowChanged = 1;
                s.settledRow = n;
            }
        }
    }

    s.moved = s.position != old ? 1 : 0;
    return s.position;
}
} // namespace

double UpdateKineticScroll(ListScrollState& state, MouseState& mouse, const Sprite& area)
{
    return UpdateScroll<double>(state, mouse, area);
}

double UpdateListScroll(ListScrollState& state, MouseState& mouse, const Sprite& area)
{
    return UpdateScroll<float>(state, mouse, area);
}
