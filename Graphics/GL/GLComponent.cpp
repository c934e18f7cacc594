/*
 * Drives the OpenGL side of a render component. When a context is created it builds the line and
 * composite programs, the static index and element buffers for line quads, two RGBA atlas
 * textures, and the quad position and UV buffers. Each frame renderOpenGL updates the rate
 * statistics, runs every live view into sprite batches, uploads newly baked atlas rectangles, then
 * draws the batches as commands and can read the frame back. The steps must run in order:
 * UpdateViews fills viewBatches and the packers, UploadAtlases consumes the packer jobs, and
 * DrawCommands reads both. ReadBackFrame and TakeFrame hand one image across threads through the
 * frameRequested and frameReady flags.
 */
#include "Graphics/GL/GLComponent.h"

#include "Graphics/GL/GLShaders.h"
#include "Graphics/Toolkit/ViewFrame.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <cmath>

using namespace juce::gl;

namespace
{
constexpr int kAtlasSize = AtlasPacker::kAtlasSize;
// The position and UV buffers both get this size: two floats per quad vertex.
constexpr int kQuadBufferBytes = FrameGeometry::kQuadVertices * 2 * static_cast<int>(sizeof(float)); // 480,000
// Line vertex indices are written as GLshort, so this limit must stay within 32767.
constexpr int kLineIndexVertices = FrameGeometry::kLineVertexLimit;                                   // 16,384

// The location is looked up on every call, and a uniform the linker dropped (-1) is skipped rather
// than set.
void SetUniform(GLuint program, const char* name, float v)
{
    const GLint at = glGetUniformLocation(program, name);
    if (at != -1)
        glUniform1f(at, v);
}
} // namespace

// Every frame-time slot starts at zero, so slots not yet written read as empty frames.
GLComponent::GLComponent(ModuleAPI* services) : RenderComponent(services)
{
    for (auto& t : frameTimes)
        t.store(0.0f, std::memory_order_relaxed);
}

GLComponent::~GLComponent()
{
    // The owner detaches the context first (MainComponent); detaching again
    // is harmless and makes sure the render thread is gone.
    openGLContext.detach();
}

// Without host services the text is dropped.
void GLComponent::Log(const char* text)
{
    if (hostServices != nullptr)
        hostServices->Print(text);
}

void GLComponent::resized()
{
    // Stores the resize time; renderOpenGL draws nothing until a second has passed since it.
    MarkResized(juce::Time::getHighResolutionTicks());
}

bool GLComponent::keyPressed(const juce::KeyPress& key)
{
    // The character is queued here and delivered on the render thread by DeliverKeys; the result
    // tells JUCE whether the key was used.
    return PushKey(key.getTextCharacter());
}

// ----- Context -----

void GLComponent::newOpenGLContextCreated()
{
    Log("Creating OpenGL context...");
    std::string error;

    // BuildProgram reports failure through `error`, and the line buffers are only made when that
    // stays empty.
    gl.lineProgram = BuildProgram(GLShaderSources::kLineVertex, GLShaderSources::kLineFragment, nullptr, nullptr, error);
    if (error.empty())
    {
        glGenVertexArrays(1, &gl.lineVertexArray);
        glBindVertexArray(gl.lineVertexArray);

        // Each vertex's aIdx attribute is its own position in the buffer (0 to 16383), read as one
        // short with a 2-byte stride.
        std::vector<GLshort> indices(kLineIndexVertices);
        for (int i = 0; i < kLineIndexVertices; ++i)
            indices[static_cast<size_t>(i)] = static_cast<GLshort>(i);
        glGenBuffers(1, &gl.indexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, gl.indexBuffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLshort)), indices.data(),
                     GL_STATIC_DRAW);
        const GLint idx = glGetAttribLocation(gl.lineProgram, "aIdx");
        if (idx >= 0)
        {
            glEnableVertexAttribArray(static_cast<GLuint>(idx));
            glVertexAttribPointer(static_cast<GLuint>(idx), 1, GL_SHORT, GL_FALSE, 2, nullptr);
        }

        // Each group of four vertices becomes two triangles, (b, b+2, b+1) and (b+1, b+2, b+3);
        // for k = 1 that is 4, 6, 5, 5, 6, 7. This gives 4096 quads and 24576 indices.
        std::vector<GLushort> elements(static_cast<size_t>(kLineIndexVertices / 4) * 6);
        for (int k = 0; k < kLineIndexVertices / 4; ++k)
        {
            const GLushort b = static_cast<GLushort>(4 * k);
            GLushort* e = elements.data() + static_cast<size_t>(k) * 6;
            e[0] = b;
            e[1] = static_cast<GLushort>(b + 2);
            e[2] = static_cast<GLushort>(b + 1);
            e[3] = static_cast<GLushort>(b + 1);
            e[4] = static_cast<GLushort>(b + 2);
            e[5] = static_cast<GLushort>(b + 3);
        }
        glGenBuffers(1, &gl.elementBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl.elementBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(elements.size() * sizeof(GLushort)),
                     elements.data(), GL_STATIC_DRAW);

        glGenBuffers(1, &gl.pointBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, gl.pointBuffer);
        // Room for the last segment's end point read four vertices ahead.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>((kLineIndexVertices + 4) * 8), nullptr, GL_STREAM_DRAW);
        const GLint start = glGetAttribLocation(gl.lineProgram, "aStart");
        const GLint end = glGetAttribLocation(gl.lineProgram, "aEnd");
        if (start >= 0)
        {
            glEnableVertexAttribArray(static_cast<GLuint>(start));
            glVertexAttribPointer(static_cast<GLuint>(start), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        }
        if (end >= 0)
        {
            glEnableVertexAttribArray(static_cast<GLuint>(end));
            // Both attributes use an 8-byte stride. The 32-byte offset is four points, so vertex v
            // reads aStart from point v and aEnd from point v+4.
            glVertexAttribPointer(static_cast<GLuint>(end), 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(32));
        }
        // The vertex array is unbound before the array buffer, so the element buffer binding stays
        // recorded in the line vertex array.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // Blending expects premultiplied colour.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glFrontFace(GL_CCW);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);

    std::string compositeError;
    gl.compositeProgram = BuildProgram(GLShaderSources::kCompositeVertex, GLShaderSources::kCompositeFragment, "vert",
                                       "_uv", compositeError);
    // Both build errors are kept, so lastGLError reports the line and the composite failures
    // together.
    error += compositeError;

    // There is one atlas per view slot, allocated empty, with nearest filtering and repeat
    // wrapping.
    glGenTextures(2, gl.atlas);
    for (GLuint texture : gl.atlas)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kAtlasSize, kAtlasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenVertexArrays(1, &gl.quadVertexArray);
    glBindVertexArray(gl.quadVertexArray);
    glGenBuffers(1, &gl.positionBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gl.positionBuffer);
    // Both quad buffers are created at full size from the geometry's arrays. Later frames only
    // overwrite a prefix with glBufferSubData, so the size must not change.
    glBufferData(GL_ARRAY_BUFFER, kQuadBufferBytes, geometry.QuadPositions(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &gl.uvBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gl.uvBuffer);
    glBufferData(GL_ARRAY_BUFFER, kQuadBufferBytes, geometry.QuadUVs(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(1);
    // The normalize flag has no effect on float data.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_TRUE, 0, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Empty atlases: whatever the packers hold is baked again.
    contextFresh = true;
    // Forces a full UV upload on the first draw into the new buffers.
    uvsChanged = true;
    lastGLError = error;
    if (error.empty())
    {
        Log("Finished creating OpenGL context");
    }
    else
    {
        Log("Error! Failed to create OpenGL context:\n");
        Log(error.c_str());
    }
    // Set true only when both programs exist; the release store publishes the handles made above
    // to readers of the flag.
    programsReady.store(gl.lineProgram != 0 && gl.compositeProgram != 0, std::memory_order_release);
}

// Handles are zeroed afterwards, so a second call deletes nothing and DrawCommands sees no
// composite program.
void GLComponent::ReleaseCompositeRenderer()
{
    if (gl.quadVertexArray != 0)
        glDeleteVertexArrays(1, &gl.quadVertexArray);
    const GLuint buffers[] = { gl.positionBuffer, gl.uvBuffer };
    glDeleteBuffers(2, buffers);
    glDeleteTextures(2, gl.atlas);
    if (gl.compositeProgram != 0)
        glDeleteProgram(gl.compositeProgram);
    gl.quadVertexArray = gl.positionBuffer = gl.uvBuffer = gl.compositeProgram = 0;
    gl.atlas[0] = gl.atlas[1] = 0;
}

void GLComponent::ReleaseLineRenderer()
{
    if (gl.lineVertexArray != 0)
        glDeleteVertexArrays(1, &gl.lineVertexArray);
    const GLuint buffers[] = { gl.pointBuffer, gl.indexBuffer, gl.elementBuffer };
    glDeleteBuffers(3, buffers);
    if (gl.lineProgram != 0)
        glDeleteProgram(gl.lineProgram);
    gl.lineVertexArray = gl.pointBuffer = gl.indexBuffer = gl.elementBuffer = gl.lineProgram = 0;
}

void GLComponent::openGLContextClosing()
{
    // Cleared before anything is deleted, so readers stop relying on the programs first.
    programsReady.store(false, std::memory_order_release);
    ReleaseCompositeRenderer();
    ReleaseLineRenderer();
}

// ----- Frame -----

void GLComponent::renderOpenGL()
{
    const std::int64_t start = juce::Time::getHighResolutionTicks();
    const double ticksPerSecond = static_cast<double>(juce::Time::getHighResolutionTicksPerSecond());
    // Exponential average with weight 0.01. At a steady 1/60 s interval each frame adds 0.6, and
    // the value settles at 60. The first frame and non-increasing ticks are skipped.
    if (lastFrameTicks != 0 && start > lastFrameTicks)
        frameRate.store(0.99 * frameRate.load(std::memory_order_relaxed)
                            + 0.01 * ticksPerSecond / static_cast<double>(start - lastFrameTicks),
                        std::memory_order_relaxed);
    lastFrameTicks = start;

    // Within a second of the last resize nothing runs, including mouse and key delivery and the
    // frame counters.
    if (static_cast<double>(start - ResizeTime()) < ticksPerSecond)
        return;

    ScopedSpriteColour colourBinding(colour);
    HandOverMouse();
    DeliverKeys();

    const double scale = openGLContext.getRenderingScale();
    // For example, 201 points at scale 1.5 gives 301.5, which becomes 302.
    width = static_cast<int>(std::nearbyint(getWidth() * scale)); // halves to even
    height = static_cast<int>(std::nearbyint(getHeight() * scale));
    UIScale::Set(static_cast<float>(scale), static_cast<float>(width), static_cast<float>(height));
    SetMouseScale(static_cast<float>(scale));

    CreateTopView();
    // After a new context the atlases are empty, so every live view is marked dirty once and bakes
    // again.
    if (contextFresh)
    {
        for (View* v : LiveViews())
            v->dirty = true;
        contextFresh = false;
    }
    UpdateViews();
    FindHoveredSprite(LiveViews(), FrameMouse());
    // Taken before ApplyViewChanges; DrawCommands skips these views for this frame.
    admitted = ViewsToAdd();
    ApplyViewChanges();
    UploadAtlases();

    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // A zero size is skipped, which also keeps 1/width and 1/height finite in DrawCommands.
    if (width > 0 && height > 0)
        DrawCommands();
    ReadBackFrame();
    // Drains at most eight queued GL errors per frame, counting each one.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i)
        glErrors.fetch_add(1, std::memory_order_relaxed);

    const double t = static_cast<double>(juce::Time::getHighResolutionTicks() - start) / ticksPerSecond;
    if (t > 0.0)
        renderRate.store(0.99 * renderRate.load(std::memory_order_relaxed) + 0.01 / t, std::memory_order_relaxed);
    const std::int64_t frame = framesDrawn.load(std::memory_order_relaxed);
    frameTimes[static_cast<size_t>(frame % kFrameTimeSlots)].store(static_cast<float>(t), std::memory_order_relaxed);
    // The release store makes the frame-time slot written just above visible to readers that load
    // framesDrawn with acquire.
    framesDrawn.store(frame + 1, std::memory_order_release);
}

void GLComponent::UpdateViews()
{
    const auto& live = LiveViews();
    const int n = static_cast<int>(live.size());
    // Views are walked from last to first. With exactly two live views the last uses packer and
    // atlas 1; every other case uses slot 0.
    for (int i = n - 1; i >= 0; --i)
    {
        View& view = *live[static_cast<size_t>(i)];
        AtlasPacker& packer = packers[(n == 2 && i == n - 1) ? 1 : 0];
        // A negative result from RunViewFrame is only logged; the view's sprites are still
        // batched.
        if (RunViewFrame(view, width, height, FrameMouse(), packer, toBake) < 0)
            Log("Not enough graphics memory");
        ReorderByPass(view.sprites, reorderScratch);
        ViewBatches& record = viewBatches[i];
        record.view = &view;
        record.atlas = (n == 2 && i == n - 1) ? 1 : 0;
        record.batches.clear();
        BatchSprites(view.sprites, record.batches);
    }
    // Slots beyond the live count are emptied, so a removed view's batches are not drawn.
    for (int i = n; i < 2; ++i)
    {
        viewBatches[i].view = nullptr;
        viewBatches[i].batches.clear();
    }
}

void GLComponent::UploadRect(int atlas, const std::uint8_t* rgba, int stride, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    glBindTexture(GL_TEXTURE_2D, gl.atlas[atlas]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length lets a sub-rectangle of a wider texel array be uploaded in place. It is reset
    // afterwards so later uploads read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GLComponent::UploadAtlases()
{
    int baked = 0;
    const auto& live = LiveViews();
    for (int i = 0; i < 2 && i < static_cast<int>(live.size()); ++i)
    {
        if (!packers[i].brightnessJobs.IsEmpty())
        {
            // Jobs are cleared even when Bake fails or no texture exists, so a failed bake is not
            // retried with the same jobs.
            if (atlases[i].Bake(packers[i]) && gl.atlas[i] != 0)
            {
                for (const AtlasRect& r : atlases[i].LastUploads())
                {
                    // Each rectangle is clipped to the atlas; x = kAtlasSize - 10 with w = 50
                    // uploads 10 columns. The source pointer starts at texel (y * kAtlasSize + x)
                    // * 4 of the full atlas copy.
                    const int x = std::clamp(r.x, 0, kAtlasSize), y = std::clamp(r.y, 0, kAtlasSize);
                    const int w = std::min(r.w, kAtlasSize - x), h = std::min(r.h, kAtlasSize - y);
                    UploadRect(i, atlases[i].Texels() + (static_cast<size_t>(y) * kAtlasSize + static_cast<size_t>(x)) * 4,
                               kAtlasSize, x, y, w, h);
                }
            }
            packers[i].ClearJobs();
            packers[i].fullRepaint = false;
            uvsChanged = true;
            baked = 1;
        }
        AtlasRect rect;
        // A view's upload image is copied pixel by pixel into RGBA bytes. It is clipped to its
        // rectangle, the image and the atlas, and skipped for a negative origin.
        if (juce::Image* image = live[static_cast<size_t>(i)]->GetUploadImage(rect); image != nullptr && image->isValid())
        {
            const int w = std::min({ rect.w, image->getWidth(), kAtlasSize - rect.x });
            const int h = std::min({ rect.h, image->getHeight(), kAtlasSize - rect.y });
            if (rect.x >= 0 && rect.y >= 0 && w > 0 && h > 0 && gl.atlas[i] != 0)
            {
                const juce::Image::BitmapData data(*image, juce::Image::BitmapData::readOnly);
                uploadScratch.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const juce::Colour c = data.getPixelColour(x, y);
                        std::uint8_t* p = uploadScratch.data() + (static_cast<size_t>(y) * w + x) * 4;
                        p[0] = c.getRed();
                        p[1] = c.getGreen();
                        p[2] = c.getBlue();
                        p[3] = c.getAlpha();
                    }
                UploadRect(i, uploadScratch.data(), w, rect.x, rect.y, w, h);
                uvsChanged = true;
            }
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // 1 when some packer had jobs this frame.
    baking.store(baked, std::memory_order_relaxed);
}

void GLComponent::DrawCommands()
{
    geometry.Begin();
    commands.clear();
    for (View* view : LiveViews())
    {
        // Admitted views and views without a batch record add no commands.
        if (std::find(admitted.begin(), admitted.end(), view) != admitted.end())
            continue;
        for (const ViewBatches& record : viewBatches)
            if (record.view == view)
                for (const SpriteBatch& b : record.batches)
                    commands.push_back(geometry.Append(view->sprites, b, record.atlas, width, height));
    }
    if (geometry.uvsWritten)
        uvsChanged = true;

    if (gl.compositeProgram == 0)
        return; // logged when the context was made: nothing can be drawn

    glUseProgram(gl.compositeProgram);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const GLint sampler = glGetUniformLocation(gl.compositeProgram, "bumpTex");
    if (sampler != -1)
        glUniform1i(sampler, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl.atlas[0]);
    glBindVertexArray(gl.quadVertexArray);

    glBindBuffer(GL_ARRAY_BUFFER, gl.positionBuffer);
    // Each triangle is 3 vertices of 2 floats, which is 24 bytes; only the used prefix is
    // uploaded.
    glBufferSubData(GL_ARRAY_BUFFER, 0, geometry.Triangles() * 24, geometry.QuadPositions());
    if (uvsChanged)
    {
        glBindBuffer(GL_ARRAY_BUFFER, gl.uvBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, kQuadBufferBytes, geometry.QuadUVs());
        uvsChanged = false;
    }
    if (gl.pointBuffer != 0)
    {
        glBindBuffer(GL_ARRAY_BUFFER, gl.pointBuffer);
        // The last segment's end attribute reads four vertices ahead: keep
        // the buffer that long.
        glBufferData(GL_ARRAY_BUFFER, (geometry.LineVertices() + 4) * 8, nullptr, GL_STREAM_DRAW);
        // Reallocating with glBufferData each frame hands the old storage back to the driver
        // before the new points are written.
        glBufferSubData(GL_ARRAY_BUFFER, 0, geometry.LineVertices() * 8, geometry.LinePoints());
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    for (const DrawCommand& c : commands)
    {
        if (c.kind == 1)
        {
            // Fewer than eight vertices means fewer than two groups of four, which leaves no quad
            // to draw.
            if (gl.lineProgram == 0 || c.vertexCount < 8)
                continue;
            glUseProgram(gl.lineProgram);
            SetUniform(gl.lineProgram, "uInvert", 1.0f);
            SetUniform(gl.lineProgram, "uSize", c.sizeOrValue);
            const GLint colourAt = glGetUniformLocation(gl.lineProgram, "uColor");
            if (colourAt != -1)
                glUniform4f(colourAt, c.colour[0] / 255.0f, c.colour[1] / 255.0f, c.colour[2] / 255.0f,
                            c.colour[3] / 255.0f);
            glBindVertexArray(gl.lineVertexArray);
            glEnable(GL_BLEND);
            // Lines blend additively, weighted by their alpha.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            // n vertices make n/4 quads of 6 indices, which is 1.5n indices. The last group of
            // four only supplies end points (aEnd reads four ahead), so its 6 indices are dropped:
            // n = 12 draws 12 indices. The byte offset is 1.5 * firstVertex ushorts, which is 3 *
            // firstVertex bytes.
            glDrawElements(GL_TRIANGLES, (c.vertexCount * 3) / 2 - 6, GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(c.firstVertex) * 3));
            glBindVertexArray(0);
            glUseProgram(0);
            continue;
        }
        if (c.vertexCount <= 0)
            continue;
        glUseProgram(gl.compositeProgram);
        // Composite state is restored for every command because a line command changes the blend
        // function and the program.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glEnable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        SetUniform(gl.compositeProgram, "invWidth", 1.0f / static_cast<float>(width));
        SetUniform(gl.compositeProgram, "invHeight", 1.0f / static_cast<float>(height));
        glBindVertexArray(gl.quadVertexArray);
        // MeterThreshold turns the command's value into the shader's meter uniform.
        SetUniform(gl.compositeProgram, "meter", MeterThreshold(c.sizeOrValue));
        const GLint ambient = glGetUniformLocation(gl.compositeProgram, "ambientColor");
        if (ambient != -1)
            glUniform3f(ambient, c.colour[0] / 255.0f, c.colour[1] / 255.0f, c.colour[2] / 255.0f);
        SetUniform(gl.compositeProgram, "lightIntensity", c.lightIntensity);
        SetUniform(gl.compositeProgram, "lightDistance", c.lightDistance);
        SetUniform(gl.compositeProgram, "lightX", c.lightX);
        SetUniform(gl.compositeProgram, "lightY", c.lightY);
        glActiveTexture(GL_TEXTURE0);
        // Each command samples the atlas texture its viewIndex selects.
        glBindTexture(GL_TEXTURE_2D, gl.atlas[c.viewIndex]);
        glDrawArrays(GL_TRIANGLES, c.firstVertex, c.vertexCount);
    }
    glBindVertexArray(0);
    glUseProgram(0);
}

void GLComponent::ReadBackFrame()
{
    // Works only when a frame is requested and the previous one has been taken, so readBack is
    // never overwritten before TakeFrame copies it.
    if (!frameRequested.load(std::memory_order_acquire) || frameReady.load(std::memory_order_acquire)
        || width <= 0 || height <= 0)
        return;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    juce::Image image(juce::Image::ARGB, width, height, false);
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            // glReadPixels returns the bottom row first, so source rows are read in reverse. Alpha
            // is forced to opaque.
            const std::uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * width * 4; // bottom-up
            for (int x = 0; x < width; ++x)
                data.setPixelColour(x, y, juce::Colour(row[4 * x], row[4 * x + 1], row[4 * x + 2], static_cast<std::uint8_t>(255)));
        }
    }
    readBack = image;
    frameRequested.store(false, std::memory_order_relaxed);
    // The release store publishes readBack to the thread that calls TakeFrame.
    frameReady.store(true, std::memory_order_release);
}

bool GLComponent::TakeFrame(juce::Image& out)
{
    if (!frameReady.load(std::memory_order_acquire))
        return false;
    // Hands out a copy and drops the stored image. Clearing frameReady lets the next requested
    // frame be read back.
    out = readBack.createCopy();
    readBack = {};
    frameReady.store(false, std::memory_order_release);
    return true;
}
