#pragma once

// The render component that draws the user interface with OpenGL 3.2 core:
// the framework's OpenGL context, attached to it, calls its renderer
// operations on the render thread.
//
// A frame (renderOpenGL): the frame rate; nothing at all within 1.0 s of the
// last resize; the mouse hand-over and the typed keys; the user-interface
// size; the top view (CreateTopView); every live view updated from the top
// down (the overlay first, so that it can take the mouse), its changed
// textures packed into its atlas (A for the first view, B for the overlay)
// and its sprites ordered and batched; hover; the deferred view changes;
// the baked atlas rectangles uploaded; then every batch turned into vertices
// and drawn: quads through the composite program, plots through the
// line-glow program.
//
// GL resources (programs, buffers, vertex arrays, atlas textures) are made
// in newOpenGLContextCreated and freed in openGLContextClosing, both on the
// render thread; a context made again starts with empty atlases and every
// view repacked. A program that fails to build is logged and draws nothing.
//
// Threads: renderOpenGL, newOpenGLContextCreated, openGLContextClosing and
// everything they call on the render thread; resized and keyPressed on the
// message thread (a resize time stamp and the key queue, both atomic).

#include "Graphics/GL/RenderComponent.h"
#include "Graphics/GL/SpriteBatching.h"
#include "Graphics/Toolkit/AtlasImage.h"
#include "Graphics/Toolkit/AtlasPacker.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

class GLComponent : public RenderComponent, public juce::OpenGLRenderer
{
public:
    explicit GLComponent(ModuleAPI* hostServices);
    ~GLComponent() override;

    // ----- juce::OpenGLRenderer (render thread) -----
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // ----- Message thread -----
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // ----- Statistics (written by the render thread) -----
    double FrameRate() const { return frameRate.load(std::memory_order_relaxed); }
    double RenderRate() const { return renderRate.load(std::memory_order_relaxed); }
    int Baking() const { return baking.load(std::memory_order_relaxed); }
    // Both programs built with the current context.
    bool ProgramsReady() const { return programsReady.load(std::memory_order_acquire); }
    // Drawn frames since construction and the render time of the last
    // kFrameTimeSlots of them (seconds, slot = frame number modulo the size).
    static constexpr int kFrameTimeSlots = 1024;
    std::int64_t FramesDrawn() const { return framesDrawn.load(std::memory_order_acquire); }
    float FrameTime(std::int64_t frame) const
    {
        return frameTimes[static_cast<size_t>(frame % kFrameTimeSlots)].load(std::memory_order_relaxed);
    }

    // GL errors seen at the end of drawn frames since construction.
    int GLErrors() const { return glErrors.load(std::memory_order_relaxed); }

    // Read-back of the drawn framebuffer for tools and tests: request from
    // any thread; the next drawn frame copies its pixels; TakeFrame returns
    // them (false while none is ready).
    void RequestFrame() { frameRequested.store(true, std::memory_order_release); }
    bool TakeFrame(juce::Image& out);

protected:
    // To the controller's log through the host services (none: nowhere).
    void Log(const char* text);

    juce::OpenGLContext openGLContext;
    std::string lastGLError; // the last build error text, render thread

private:
    struct GLObjects
    {
        GLuint lineProgram = 0, lineVertexArray = 0, indexBuffer = 0, elementBuffer = 0, pointBuffer = 0;
        GLuint compositeProgram = 0, quadVertexArray = 0, positionBuffer = 0, uvBuffer = 0;
        GLuint atlas[2] = { 0, 0 };
    } gl;

    AtlasPacker packers[2];
    SoftwareAtlas atlases[2];
    FrameGeometry geometry;
    // The batches of the views updated this frame, with the atlas each was
    // packed into; drawn for the views still live after the deferred
    // changes (a view admitted this frame has not been updated yet).
    struct ViewBatches
    {
        View* view = nullptr;
        int atlas = 0;
        std::vector<SpriteBatch> batches;
    };
    ViewBatches viewBatches[2];
    std::vector<View*> admitted;
    std::vector<DrawCommand> commands;
    std::vector<Texture*> toBake;
    std::vector<Sprite> reorderScratch;
    std::vector<std::uint8_t> uploadScratch;
    SpriteColourState colour;
    bool uvsChanged = true;
    bool contextFresh = false;
    int width = 0, height = 0;

    std::atomic<double> frameRate { 0.0 }, renderRate { 0.0 };
    std::atomic<int> baking { 0 };
    std::atomic<bool> programsReady { false };
    std::int64_t lastFrameTicks = 0;
    std::atomic<std::int64_t> framesDrawn { 0 };
    std::array<std::atomic<float>, kFrameTimeSlots> frameTimes {};

    std::atomic<int> glErrors { 0 };
    std::atomic<bool> frameRequested { false }, frameReady { false };
    juce::Image readBack;

    void UpdateViews();
    void UploadAtlases();
    void UploadRect(int atlas, const std::uint8_t* rgba, int stride, int x, int y, int w, int h);
    void DrawCommands();
    void ReleaseCompositeRenderer();
    void ReleaseLineRenderer();
    void ReadBackFrame();
};
