// The pets' speech bubble: a rounded box with a tail pointing down at the
// pet, an emoji inside. The picture is drawn once per text; its outline is
// also what a window without a compositor is cut to, since there every
// pixel the window keeps is opaque and the box's transparent corners would
// show black.
#pragma once

#include <cairo.h>

#include <string>

namespace tw {

inline constexpr double kBubbleWidth = 34;
inline constexpr double kBubbleHeight = 28;
// The pictures' size: the bubble and a pixel round it for its border.
inline constexpr int kBubbleSurfaceWidth = int(kBubbleWidth) + 2;
inline constexpr int kBubbleSurfaceHeight = int(kBubbleHeight) + 2;

// The bubble with `text` in it; the caller owns the surface.
cairo_surface_t* draw_speech_bubble(const std::string& text);

// The pixels of that picture inside the bubble's outline (its border
// included), in the picture's coordinates; the caller owns the region.
cairo_region_t* speech_bubble_region();

}  // namespace tw
