// The frame's drawing calls handed to the renderer before the frame waits.
#include "game/game/draw_flush.hpp"

#include <GL/glx.h>
#include <rlgl.h>

namespace {

using GlFlush = void (*)();

// glFlush through the loader raylib's window uses, so that the game links
// no OpenGL library of its own beside the one raylib chose.
GlFlush gl_flush()
{
    static const GlFlush flush = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glFlush"));
    return flush;
}

} // namespace

void start_rendering_frame()
{
    // raylib batches its drawing calls until EndDrawing; drawn now, the
    // batch EndDrawing finds is empty.
    rlDrawRenderBatchActive();
    if (const GlFlush flush = gl_flush()) flush();
}
