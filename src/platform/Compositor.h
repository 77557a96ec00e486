#pragma once

// Whether a compositing manager runs on the X display: without one, translucent windows draw
// black where they should be clear. False off X11.
namespace Compositor {

bool running();

} // namespace Compositor
