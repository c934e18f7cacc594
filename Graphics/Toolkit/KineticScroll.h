#pragma once

// Kinetic scrolling, run once per frame by every scrolling element: a
// position in rows, a velocity in pixels per frame, dragging, flinging with a
// momentum that decays by 0.9 per frame, the mouse wheel (one row per unit),
// soft bounds with 0.02 rows of overshoot within a frame, optional snapping
// to whole rows and an optional mode in which a plain click steps one row
// back (wrapping from the minimum to the maximum).
//
// A position p shows row i at p + i rows below the top of the area, so a
// larger position moves the content down.
//
// GL thread only; the mouse record is the frame's copy.

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"

#include <cstdint>

struct ListScrollState
{
    std::uint8_t active = 0;     // scrolling in progress
    std::uint8_t moved = 0;      // the last update changed the position
    std::uint8_t rowChanged = 0; // a settled or stepped row differs from the last; the owner clears it
    double settledRow = 0.0;     // the last row the scroll came to rest on
    double position = 0.0;       // rows
    double velocity = 0.0;       // pixels per frame, positive downwards
    double minimum = -10.0;
    double maximum = 10.0;
    std::int32_t visibleRows = 1; // rows the area's height holds
    std::uint8_t snapping = 1;    // pull to whole rows when slow
    std::uint8_t clickSteps = 0;  // a plain click inside steps one row
};

// One frame of scrolling inside the rectangle of `area`; returns the new
// position. A press or wheel turn inside the area clears the mouse's
// `pressed` flag. The coasting step is kept in double precision (the rack
// and the panels' slot-machine selectors).
double UpdateKineticScroll(ListScrollState& state, MouseState& mouse, const Sprite& area);

// The same with the coasting step rounded to single precision (list views
// and the popup selector).
double UpdateListScroll(ListScrollState& state, MouseState& mouse, const Sprite& area);
