#pragma once

// The mouse as the views and module panels see it during one frame of the
// user interface. The render component owns one record per frame and hands it
// to every view and widget by reference; they read it without locking.

#include <cstdint>

struct MouseState
{
    // Pointer position in user-interface pixels; while a drag is in progress
    // it stays at the press position.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Offset of the pointer from the press position during a drag.
    std::int32_t dragX = 0;
    std::int32_t dragY = 0;
    // Change of the drag offset since the previous frame (0 when not dragging).
    std::int32_t deltaX = 0;
    std::int32_t deltaY = 0;
    std::int32_t down = 0;     // the button is held
    std::int32_t dragging = 0; // the pointer moved while the button was held
    std::int32_t pressed = 0;  // the button went down since the previous frame
    std::int32_t clicked = 0;  // released without a drag since the previous frame
    std::int32_t released = 0; // released after a drag since the previous frame
    // A view drawn above has captured the mouse this frame; views and widgets
    // ignore clicks while it is set.
    std::uint8_t consumed = 0;
    // Wheel movement accumulated since the previous frame.
    float wheelX = 0.0f;
    float wheelY = 0.0f;
};
