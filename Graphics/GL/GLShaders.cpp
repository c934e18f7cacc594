/*
 * Holds the GLSL sources of the line-glow and composite programs and builds them. BuildProgram
 * compiles both stages through CompileShaderCollectingErrors, binds the requested attribute
 * locations, links, then detaches and deletes the shader objects, so a caller is left holding at
 * most the returned program. Error messages pile up in the caller's string, one per failed stage
 * or link. A failed compile or link deletes what it created and returns 0.
 */
#include "Graphics/GL/GLShaders.h"

using namespace juce::gl;

namespace GLShaderSources
{
// Each segment is drawn as four vertices that share aStart and aEnd, and aIdx mod 4 picks the
// corner. When i >= 2 the corner takes the end point with t = +1, otherwise the start with t = -1;
// odd i gives s = +1 and even i gives s = -1. Example: aIdx 6 gives i 2, t 1, s -1, so the end
// point is pushed uSize forward along d and uSize against n. A zero-length segment falls back to
// direction (1, 0), and uvl.w carries the rounded segment number.
const char* const kLineVertex = R"(#version 330
precision highp float;
in vec2 aStart;
in vec2 aEnd;
in float aIdx;
uniform float uInvert;
uniform float uSize;
out vec4 uvl;
void main()
{
    float i = mod(aIdx, 4.0);
    float t = i >= 2.0 ? 1.0 : -1.0;
    vec2 current = i >= 2.0 ? aEnd : aStart;
    float s = (mod(i, 2.0) - 0.5) * 2.0;
    vec2 delta = aEnd - aStart;
    float len = length(delta);
    vec2 d = len > 1e-6 ? delta / len : vec2(1.0, 0.0);
    vec2 n = vec2(-d.y, d.x);
    uvl = vec4(t, s, len, floor(aIdx / 4.0 + 0.5));
    gl_Position = vec4((current + (t * d + s * n) * uSize) * uInvert, 0.0, 1.0);
}
)";

// p maps the corner's (t, s) back to segment coordinates: p.x runs from -uSize at the start corner
// to len + uSize at the end, and p.y from -uSize to uSize across. Along the segment, alpha is the
// sum of two erf terms, which is the Gaussian's integral over 0..len seen from p.x; across it, a
// Gaussian of p.y. A point segment uses a radial Gaussian divided by 2 sqrt(uSize) instead.
const char* const kLineFragment = R"(#version 330
precision highp float;
in vec4 uvl;
uniform float uSize;
uniform vec4 uColor;
out vec4 color;
float erfApprox(float x)
{
    float a = abs(x);
    float q = 1.0 + 0.278393 * a + 0.230389 * a * a + 0.000972 * a * a * a + 0.078108 * a * a * a * a;
    return sign(x) * (1.0 - 1.0 / (q * q * q * q));
}
void main()
{
    float len = uvl.z;
    vec2 p = vec2((len / 2.0 + uSize) * uvl.x + len / 2.0, uSize * uvl.y);
    float sigma = uSize / 4.0;
    float alpha;
    if (len < 1e-6)
        alpha = exp(-dot(p, p) / (2.0 * sigma * sigma)) / 2.0 / sqrt(uSize);
    else
        alpha = (erfApprox((len - p.x) / (sqrt(2.0) * sigma)) + erfApprox(p.x / (sqrt(2.0) * sigma)))
                * exp(-p.y * p.y / (2.0 * sigma * sigma)) / 2.0;
    color = vec4(uColor.rgb, uColor.a * alpha);
}
)";

// vert is in pixels from the top left, and the inverse sizes map it to clip space with y flipped:
// x 0 gives -1, x = width gives 1, y 0 gives +1.
const char* const kCompositeVertex = R"(#version 330
precision mediump float;
in vec2 vert;
in vec2 _uv;
uniform float invWidth;
uniform float invHeight;
out vec2 uv;
void main()
{
    uv = _uv;
    gl_Position = vec4(vert.x * invWidth * 2.0 - 1.0, 1.0 - vert.y * invHeight * 2.0, 0.0, 1.0);
}
)";

// The four neighbouring texels' red values give horizontal and vertical slopes, and their cross
// product is the normal. A blue value below 0.33 scales the ambient colour toward black; above it,
// the colour blends toward white, so br 0.665 sits halfway. Green above the meter threshold
// selects the coloured branch.
const char* const kCompositeFragment = R"(#version 330
precision mediump float;
in vec2 uv;
uniform float invWidth;
uniform float invHeight;
uniform float lightIntensity;
uniform float lightDistance;
uniform float lightX;
uniform float lightY;
uniform float meter;
uniform vec3 ambientColor;
uniform sampler2D bumpTex;
out vec4 color;
void main()
{
    vec4 w = texture(bumpTex, uv);
    float hl = textureOffset(bumpTex, uv, ivec2(-1, 0)).r;
    float hr = textureOffset(bumpTex, uv, ivec2(1, 0)).r;
    float hd = textureOffset(bumpTex, uv, ivec2(0, 1)).r;
    float hu = textureOffset(bumpTex, uv, ivec2(0, -1)).r;
    vec3 a = normalize(vec3(2.0, 0.0, hl - hr));
    vec3 b = normalize(vec3(0.0, 2.0, hd - hu));
    vec3 N = cross(a, b);
    float br = w.b;
    vec3 M = br < 0.33 ? ambientColor * (br / 0.33)
                       : ambientColor + (vec3(1.0) - ambientColor) * ((br - 0.33) / 0.67);
    vec3 P = vec3(gl_FragCoord.x * invWidth - (lightX - 0.5), gl_FragCoord.y * invHeight + (lightY - 0.5),
                  0.02 * lightDistance);
    vec3 L = normalize(P + vec3(-0.5, -0.5, 0.01));
    vec3 R = normalize(reflect(-L, N));
    float shine = pow(max(0.0, R.z), lightIntensity);
    vec3 c = w.g > meter ? 2.5 * ((0.1 + M) * sqrt(0.05 + shine)) : vec3(1.5 * br * (sqrt(shine) + shine));
    color = vec4(c * w.a, w.a);
}
)";
} // namespace GLShaderSources

namespace
{
// Reads at most 512 bytes of the object's log and copies only the length GL reports; a zero or
// negative length gives an empty string.
std::string InfoLog(GLuint object, bool program)
{
    char buffer[512] = {};
    GLsizei length = 0;
    if (program)
        glGetProgramInfoLog(object, sizeof(buffer), &length, buffer);
    else
        glGetShaderInfoLog(object, sizeof(buffer), &length, buffer);
    return std::string(buffer, static_cast<size_t>(length > 0 ? length : 0));
}
} // namespace

// error is only appended to, so the messages of both stages of one program build accumulate in
// order.
GLuint CompileShaderCollectingErrors(const char* source, GLenum type, std::string& error)
{
    const GLuint shader = glCreateShader(type);
    if (shader == 0)
    {
        error += "\nError in compilation of shader:\nno shader object";
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    error += "\nError in compilation of shader:\n" + InfoLog(shader, false);
    // The failed shader is deleted here, so a caller owns only a nonzero result.
    glDeleteShader(shader);
    return 0;
}

GLuint BuildProgram(const char* vertexSource, const char* fragmentSource, const char* attribute0,
                    const char* attribute1, std::string& error)
{
    // Both stages are compiled even when the first fails, so the error text carries every failing
    // stage's log at once.
    const GLuint vertex = CompileShaderCollectingErrors(vertexSource, GL_VERTEX_SHADER, error);
    const GLuint fragment = CompileShaderCollectingErrors(fragmentSource, GL_FRAGMENT_SHADER, error);
    if (vertex == 0 || fragment == 0)
    {
        // Whichever stage did compile is deleted, so a compile failure leaves no shader objects
        // behind.
        if (vertex != 0)
            glDeleteShader(vertex);
        if (fragment != 0)
            glDeleteShader(fragment);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute binding only takes effect at link time, so it must come before glLinkProgram; a
    // null name leaves that location to the linker.
    if (attribute0 != nullptr)
        glBindAttribLocation(program, 0, attribute0);
    if (attribute1 != nullptr)
        glBindAttribLocation(program, 1, attribute1);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // Shaders are detached and deleted right after the link, pass or fail: a linked program keeps
    // its code without them.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (ok == GL_TRUE)
        return program;
    // The log is read before the program is deleted, since it cannot be queried afterwards.
    error += "\nError in linking of shaders:\n" + InfoLog(program, true);
    glDeleteProgram(program);
    return 0;
}
