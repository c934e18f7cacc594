// The OpenGL renderer on an X server of the test's own (Xvfb, Mesa's
// software GL): both programs build, nothing is drawn within a second of a
// resize, a known quad matches the composite maths computed on the CPU, and
// a glowing plot brightens its path.

#include "Graphics/GL/GLComponent.h"
#include "Graphics/GL/GLShaders.h"

#include "tests/app/ChildProcesses.h"
#include "tools/SnapshotDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

namespace
{
// Frame size in pixels. CompositeReference also uses it to turn a pixel into light coordinates, so
// the quad checks hold only at this size.
constexpr int kWidth = 300;
constexpr int kHeight = 200;

// One X server per test process (ctest runs each case in its own).
class XServer
{
public:
    // The server starts on the first call and lives in a function-local static, so later calls
    // return the same readiness and it is destroyed at program exit.
    static bool Start()
    {
        static std::unique_ptr<XServer> server;
        if (server == nullptr)
            server.reset(new XServer());
        return server->ready;
    }

    // The server goes with the test program, and its log with it: nothing
    // of the run is left in the temporary folder.
    ~XServer()
    {
        child.reset();
        log.deleteFile();
    }

private:
    XServer()
    {
        // Without Xvfb on the path, ready stays false and SetUp skips every test.
        if (!apptest::FindOnPath("Xvfb").existsAsFile())
            return;
        // The display number falls between 1700 and 2499, taken from the process id, so test
        // processes running side by side usually ask for different displays.
        const int number = 1700 + ::getpid() % 800;
        log = juce::File::createTempFile(".xvfb.txt");
        child = apptest::StartXServer(number, "640x480x24", log);
        ::setenv("DISPLAY", (":" + juce::String(number)).toRawUTF8(), 1);
        // DISPLAY is set before PrepareDisplay and before SetUp starts JUCE, so both reach this
        // server.
        ready = child != nullptr && snapshot::PrepareDisplay();
    }

    std::unique_ptr<apptest::ChildProgram> child;
    juce::File log;
    bool ready = false;
};

// A view whose per-frame work is whatever lambda sits in update; it never captures the mouse.
class ScriptedView : public View
{
public:
    std::function<void(ScriptedView&, const Sprite&)> update;
    explicit ScriptedView(ViewOwner* owner) : View(owner) {}
    bool CapturesMouse() override { return false; }
    // update must be set before the first frame; calling an empty std::function throws
    // std::bad_function_call.
    void Update(const Sprite& area, MouseState&, std::vector<Texture*>&) override { update(*this, area); }

    // Returns the canvas texture with this id and creates it only on first use, so the script can
    // run every frame without making new textures.
    Texture* Make(int id)
    {
        if (Texture* t = canvas.FindTexture(id))
            return t;
        return canvas.CreateMappedTexture(id);
    }
};

class TestRenderer : public GLComponent
{
public:
    std::function<void(ScriptedView&, const Sprite&)> script;

    TestRenderer() : GLComponent(nullptr)
    {
        // Asks for 8 bits per colour component and 8 of alpha, with no depth or stencil buffer.
        // The 3.2 context suits the GLSL 330 sources checked at the end.
        openGLContext.setPixelFormat(juce::OpenGLPixelFormat(8, 8, 0, 0));
        openGLContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
        openGLContext.setRenderer(this);
        openGLContext.setComponentPaintingEnabled(false);
        // Continuous repainting keeps frames coming, which the FramesDrawn waits in the tests rely
        // on.
        openGLContext.setContinuousRepainting(true);
        openGLContext.attachTo(*this);
    }
    ~TestRenderer() override { openGLContext.detach(); }

    void CreateTopView() override
    {
        // Adds the scripted view only when no view is live or queued, so repeated calls still
        // yield one top view.
        if (!LiveViews().empty() || !ViewsToAdd().empty())
            return;
        auto* view = new ScriptedView(this);
        // The script is copied when the view is made, so each test sets renderer->script before
        // Show().
        view->update = script;
        AddView(view);
    }
    const std::string& BuildErrors() const { return lastGLError; }
};

// Runs the message loop until `condition` holds, while this process works.
bool RunUntil(const std::function<bool()>& condition)
{
    // Each polling step pumps the JUCE message loop for 20 ms so the message thread keeps running
    // during the wait.
    return testsupport::WaitUntil(condition, {}, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); },
                                  0);
}

class GLRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XServer::Start())
            GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        renderer = std::make_unique<TestRenderer>();
    }

    void TearDown() override
    {
        // The renderer goes first, while the GUI initialiser still keeps JUCE up for its context
        // detach.
        renderer.reset();
        gui.reset();
    }

    void Show()
    {
        renderer->setBounds(0, 0, kWidth, kHeight);
        renderer->addToDesktop(0);
        renderer->setVisible(true);
    }

    // The pixels of a frame drawn after everything was baked.
    juce::Image Frame()
    {
        // Waits for more than three frames beyond the current count, so the scripted textures are
        // baked before the frame is requested.
        const std::int64_t start = renderer->FramesDrawn();
        EXPECT_TRUE(RunUntil([&] { return renderer->FramesDrawn() > start + 3; }));
        renderer->RequestFrame();
        juce::Image image;
        // TakeFrame is polled until it hands over the requested frame's pixels.
        EXPECT_TRUE(RunUntil([&] { return renderer->TakeFrame(image); }));
        return image;
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<TestRenderer> renderer;
};

TEST_F(GLRendererTest, BothProgramsBuildAndNothingIsDrawnWithinASecondOfAResize)
{
    renderer->script = [](ScriptedView&, const Sprite&) {};
    const double shown = juce::Time::getMillisecondCounterHiRes();
    Show();
    ASSERT_TRUE(RunUntil([&] { return renderer->FramesDrawn() > 0; }));
    // The resize at Show() holds the first drawn frame back for a second.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - shown, 950.0);
    // ProgramsReady and an empty BuildErrors together show that both shader programs built.
    ASSERT_TRUE(renderer->ProgramsReady()) << renderer->BuildErrors();
    EXPECT_EQ(renderer->BuildErrors(), "");
    ASSERT_TRUE(RunUntil([&] { return renderer->FramesDrawn() > 5; }));
    // After more than five frames, FrameRate must already be measured as positive.
    EXPECT_GT(renderer->FrameRate(), 0.0) << renderer->FramesDrawn();
    EXPECT_EQ(renderer->GLErrors(), 0);
}

// The composite maths for a flat relief (normal (0, 0, 1)) at a pixel.
juce::Colour CompositeReference(int px, int py, float brightness, bool lit, const float ambient[3])
{
    // Pixel centres, with y flipped so row 0 is at the bottom as in GL: pixel (60, 60) gives fx
    // 60.5 and fy 139.5.
    const double fx = px + 0.5, fy = kHeight - py - 0.5;
    // The light vector runs from the frame centre to the pixel in frame units, with z fixed at
    // 0.02. With a flat normal, the shade depends only on its normalised z.
    double L[3] = { fx / kWidth - 0.5, fy / kHeight - 0.5, 0.02 * 0.5 + 0.01 };
    const double n = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    // shine is the square root of that cosine, clamped at 0 first.
    const double shine = std::pow(std::max(0.0, L[2] / n), 0.5);
    double out[3];
    for (int c = 0; c < 3; ++c)
    {
        // Below 0.33, brightness scales the ambient colour down toward black; above it, the colour
        // blends from ambient toward white. Brightness 0x33/255 = 0.2 gives m = ambient * 0.606.
        const double m = brightness < 0.33 ? ambient[c] * (brightness / 0.33)
                                           : ambient[c] + (1.0 - ambient[c]) * ((brightness - 0.33) / 0.67);
        // Lit pixels use the ambient-based m, while unlit pixels use brightness alone, so ambient
        // affects only the lit half.
        out[c] = lit ? 2.5 * (0.1 + m) * std::sqrt(0.05 + shine) : 1.5 * brightness * (std::sqrt(shine) + shine);
    }
    // Clamped to 0..1 and rounded to the nearest byte, matching the frame's 8-bit channels that
    // are compared within 3.
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return juce::Colour(byte(out[0]), byte(out[1]), byte(out[2]));
}

TEST_F(GLRendererTest, AKnownQuadMatchesTheCompositeMathsOnTheCpu)
{
    renderer->script = [](ScriptedView& view, const Sprite&) {
        Texture* t = view.Make(1);
        // The texture's lists are filled only while empty, because the script runs on every frame.
        if (t->brightness.IsEmpty())
        {
            t->brightness.SetColour(0xff333333u); // brightness 0.2
            t->brightness.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            t->brightness.Ellipse(-2.0f, -2.0f, 0.1f, 0.1f, 0.0f); // outside: only keeps it from stretching
            t->meter.SetColour(0xffffffffu);
            t->meter.FillRect(0.0f, 0.0f, 0.5f, 1.0f, 0.0f); // the left half lit
        }
        SetCurrentSpriteColour(0xff0d1a33u); // red 0.2, green 0.1, blue 0.05
        view.AddSprite(MakeAreaSprite(50.0f, 50.0f, 200.0f, 100.0f, t));
    };
    Show();
    const juce::Image image = Frame();
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), kWidth);

    // Red, green and blue of the sprite colour 0xff0d1a33, read from its low byte up.
    const float ambient[3] = { 0x33 / 255.0f, 0x1a / 255.0f, 0x0d / 255.0f };
    const float brightness = 0x33 / 255.0f;
    int checked = 0;
    // Three rows by six columns inside the quad, which spans x 50 to 250 and y 50 to 150, giving
    // the 18 checks counted below.
    for (int py : { 60, 100, 140 })
        for (int px : { 60, 100, 140, 160, 200, 240 })
        {
            const juce::Colour got = image.getPixelAt(px, py);
            // The meter fills the left half of the 200-wide quad, so pixels left of x 150 are lit.
            const juce::Colour want = CompositeReference(px, py, brightness, px < 150, ambient);
            EXPECT_NEAR(got.getRed(), want.getRed(), 3) << px << "," << py;
            EXPECT_NEAR(got.getGreen(), want.getGreen(), 3) << px << "," << py;
            EXPECT_NEAR(got.getBlue(), want.getBlue(), 3) << px << "," << py;
            ++checked;
        }
    EXPECT_EQ(checked, 18);
    // Outside the quad: the cleared background.
    EXPECT_NEAR(image.getPixelAt(10, 10).getRed(), 26, 1);
    EXPECT_EQ(renderer->GLErrors(), 0);
}

TEST_F(GLRendererTest, AGlowingPlotBrightensItsPath)
{
    // Static, so the capture-less script can point a sprite at it and the data stays valid for
    // every frame.
    static float samples[64];
    for (float& s : samples)
        s = 0.5f;
    renderer->script = [](ScriptedView& view, const Sprite& area) {
        SetCurrentSpriteColour(0xffffffffu);
        // A white quad over the whole area goes first, giving the plot after it a rectangle to
        // draw in.
        view.AddSprite(MakeAreaSprite(area.x, area.y, area.w, area.h));
        Sprite plot;
        plot.kind = 3;
        plot.data = samples;
        plot.count = 64;
        plot.lineSize = 0.05f;
        view.AddSprite(plot);
    };
    Show();
    const juce::Image image = Frame();
    ASSERT_TRUE(image.isValid());
    // Every sample is 0.5, so the path runs across mid height. Two pixels below it lies in the
    // glow, and y 20 is far from it.
    const int onPath = image.getPixelAt(kWidth / 2, kHeight / 2).getRed();
    const int near = image.getPixelAt(kWidth / 2, kHeight / 2 + 2).getRed();
    const int away = image.getPixelAt(kWidth / 2, 20).getRed();
    EXPECT_GT(onPath, 150);
    EXPECT_GT(near, 40); // the glow fades across the path
    EXPECT_LT(near, onPath);
    EXPECT_NEAR(away, 26, 1);
    EXPECT_EQ(renderer->GLErrors(), 0);
}

TEST(GLShaderSourcesTest, TheSourcesAskForGlsl330)
{
    // rfind from position 0 can match only at the start, so each source must begin with the
    // version line.
    for (const char* s : { GLShaderSources::kLineVertex, GLShaderSources::kLineFragment,
                           GLShaderSources::kCompositeVertex, GLShaderSources::kCompositeFragment })
        EXPECT_EQ(std::string(s).rfind("#version 330", 0), 0u);
}
} // namespace
