#pragma once

// The two GLSL 3.30 programs of the renderer and the helpers that build them.
//
// Line glow: each segment between consecutive points of a strip becomes a
// quad that reaches uSize beyond both ends and to both sides; the fragment
// stage paints the segment blurred by a Gaussian of standard deviation
// uSize / 4 (the segment's integral through an erf approximation), in
// uColor with the glow as alpha, for additive blending.
//
// Composite: atlas texels hold (relief, meter mask, brightness, coverage).
// The relief's slopes give a normal that a point light shades; a texel whose
// mask is above the "meter" threshold shows the ambient colour raised by its
// brightness, the others a grey of their brightness. The output is
// premultiplied by the coverage.
//
// A stage or program that fails to build is reported in the error text and
// yields 0: the renderer logs it and draws nothing with that program; the
// process goes on.
//
// GL thread only, with a current 3.2 core context.

#include <juce_opengl/juce_opengl.h>

#include <string>

namespace GLShaderSources
{
extern const char* const kLineVertex;
extern const char* const kLineFragment;
extern const char* const kCompositeVertex;
extern const char* const kCompositeFragment;
} // namespace GLShaderSources

// Compiles one stage; on failure appends "\nError in compilation of shader:\n"
// and the information log (at most 512 bytes) to `error` and returns 0.
GLuint CompileShaderCollectingErrors(const char* source, GLenum type, std::string& error);

// Compiles both stages, binds the named attributes to locations 0 and 1
// (either may be null), links. On failure appends the stage's message or
// "\nError in linking of shaders:\n" and the program's log to `error` and
// returns 0 (nothing is left behind).
GLuint BuildProgram(const char* vertexSource, const char* fragmentSource, const char* attribute0,
                              const char* attribute1, std::string& error);
