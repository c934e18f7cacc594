// The editor shell: its size by edition, the typefaces by name, the function
// keys that play recordings, display-mode requests collapsing into one
// switch; the editor on an X server of its own through tonewire-snapshot
// (frames written at two sizes, twenty openings without GL errors or
// windows left behind); and the rack's statistics box fed by the real
// renderer.

#include "tests/app/AppTestSupport.h"
#include "tests/app/ChildProcesses.h"
#include "tools/SnapshotDisplay.h"

#include "Apps/Controller/InterfaceViewController.h"
#include "Apps/Rack/Rack.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "Apps/Visualizations/KeyboardVisualization.h"
#include "Graphics/GL/SpriteBatching.h"
#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "app/editor/EditorShell.h"
#include "app/editor/TonewireTopView.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <map>
#include <set>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using apptest::ScopedUserHome;

TEST(EditorShellTest, TheEditorIsSizedByEditionAtTheDisplaysDensity)
{
    EXPECT_EQ(Tw2AudioProcessorEditor::EditionSize(96.0, 1.0, "Tonewire Ziza"), juce::Rectangle<int>(0, 0, 768, 768));
    EXPECT_EQ(Tw2AudioProcessorEditor::EditionSize(100.0, 2.0, "Tonewire"), juce::Rectangle<int>(0, 0, 700, 500));
}

TEST(EditorShellTest, FontsResolveByExactName)
{
    TWLookAndFeel look;
    EXPECT_EQ(look.getTypefaceForFont(juce::Font("Optima", 12.0f, 0)), look.optima);
    EXPECT_EQ(look.getTypefaceForFont(juce::Font("optima", 12.0f, 0)), look.fallback);
    EXPECT_EQ(look.getTypefaceForFont(juce::Font("QIRO", 12.0f, 0)), look.fallback);
    EXPECT_EQ(look.getTypefaceForFont(juce::Font("bebas", 12.0f, 0)), look.bebas);
    EXPECT_NE(look.bebas, look.optima);
}

void WriteRecording(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(1, 1000);
    buffer.clear();
    writer->writeFromAudioSampleBuffer(buffer, 0, 1000);
}

class ShellWithController : public ::testing::Test
{
protected:
    ScopedUserHome home;
    TonewireInterface controller { TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                   juce::AudioProcessor::wrapperType_LV2, 0, "" };
};

TEST_F(ShellWithController, FunctionKeysPlayRecordingsAndF10ReturnsToTheLiveInput)
{
    const juce::File recordings = controller.GetUserFolder("Recordings");
    WriteRecording(recordings.getChildFile("a.wav"));
    WriteRecording(recordings.getChildFile("b.wav"));
    controller.SetInputGain(0.5f);
    RenderSwitchComponent root(controller);

    // F3 with two recordings: nothing changes, the gain included.
    EXPECT_TRUE(root.keyPressed(juce::KeyPress(juce::KeyPress::F3Key)));
    EXPECT_FALSE(controller.IsRecordingInput());
    EXPECT_EQ(controller.GetPlayer()->inputGain.load(), 0.5f);

    // F2 plays the second at unit gain; the saved gain stays.
    EXPECT_TRUE(root.keyPressed(juce::KeyPress(juce::KeyPress::F2Key)));
    EXPECT_TRUE(controller.IsRecordingInput());
    EXPECT_EQ(controller.GetPlayer()->inputGain.load(), 1.0f);
    EXPECT_EQ(controller.GetSettings()->getDoubleValue("inputgain"), 0.5);

    // F10 with shift is not used; F10 alone returns to the live input.
    EXPECT_FALSE(root.keyPressed(juce::KeyPress(juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE(controller.IsRecordingInput());
    EXPECT_TRUE(root.keyPressed(juce::KeyPress(juce::KeyPress::F10Key)));
    EXPECT_FALSE(controller.IsRecordingInput());
    EXPECT_EQ(controller.GetPlayer()->inputGain.load(), 0.5f);
    EXPECT_FALSE(root.keyPressed(juce::KeyPress('a')));
}

TEST_F(ShellWithController, RequestsBeforeTheTimerCollapseIntoOneSwitch)
{
    RenderSwitchComponent root(controller);
    root.setBounds(0, 0, 400, 300);
    EXPECT_EQ(root.CurrentMode(), 0);
    EXPECT_EQ(root.SwitchDelay(), 0);
    // The first opening waits a second; later switches a tenth of one.
    root.SwitchTo(RenderSwitchComponent::kMain);
    EXPECT_EQ(root.SwitchDelay(), 1000);
    root.SwitchTo(RenderSwitchComponent::kRebuildMain);
    EXPECT_EQ(root.SwitchDelay(), 100);
    root.RunSwitch();
    EXPECT_EQ(root.CurrentMode(), 1);
    MainComponent* main = root.GetMainComponent();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getBounds(), juce::Rectangle<int>(0, 0, 400, 300));

    const int queued = controller.GetNumQueuedCommands();
    root.SwitchTo(RenderSwitchComponent::kPatchEditing);
    root.SwitchTo(RenderSwitchComponent::kMain);
    EXPECT_EQ(controller.GetNumQueuedCommands(), queued + 2); // two close-windows commands
    root.RunSwitch();
    EXPECT_EQ(root.GetMainComponent(), main); // nothing changed on screen
    EXPECT_EQ(root.GetDocumentWindow(), nullptr);
    EXPECT_EQ(main->themeColours[11], 0xFF578B2Eu);
}

// The edition opens on the compact view, wired to the main component (its
// overlay goes to the component's queue, its size is the frame's) and to
// the controller (the live-track display's load is posted).
TEST_F(ShellWithController, TheEditorOpensOnTheCompactView)
{
    InstallTonewireEditor();
    TonewireEssentials::introductionShown = false;
    TonewireEssentials::liveDisplayRequested = false;
    RenderSwitchComponent root(controller);
    root.setBounds(0, 0, 1600, 900);
    root.SwitchTo(RenderSwitchComponent::kRebuildMain);
    root.RunSwitch();
    MainComponent* main = root.GetMainComponent();
    ASSERT_NE(main, nullptr);

    // The component is not on screen, so no render thread runs: this thread
    // stands in for it.
    UIScale::Set(1.0f, 1600.0f, 900.0f);
    main->CreateTopView();
    ASSERT_EQ(main->ViewsToAdd().size(), 1u);
    auto* compact = dynamic_cast<TonewireEssentials*>(main->ViewsToAdd()[0]);
    ASSERT_NE(compact, nullptr);
    main->ApplyViewChanges();

    const int queued = controller.GetNumQueuedCommands();
    MouseState mouse;
    std::vector<Texture*> toBake;
    compact->CollectTextures(MakeAreaSprite(0.0f, 0.0f, 1600.0f, 900.0f, nullptr), mouse, toBake);
    ASSERT_NE(compact->Keyboard(), nullptr);
    // Laid out for the frame's size, not the default 1000 x 700.
    const Sprite keys = TonewireEssentials::Layout(1600.0f, 900.0f, controller.IsStandalone()).Keyboard();
    ASSERT_GT(keys.x + keys.w, 1100.0f);
    float right = 0.0f;
    for (const Sprite& key : compact->Keyboard()->sprites)
        right = std::max(right, key.x + key.w);
    EXPECT_NEAR(right, keys.x + keys.w, 2.0f); // whole white keys
    EXPECT_EQ(controller.GetNumQueuedCommands(), queued + 1); // "LiveTrack" into slot 29

    // The introduction opens as the overlay above the compact view.
    ASSERT_EQ(main->ViewsToAdd().size(), 1u);
    EXPECT_NE(dynamic_cast<IntroductionView*>(main->ViewsToAdd()[0]), nullptr);
    main->ApplyViewChanges();
    ASSERT_EQ(main->LiveViews().size(), 2u);
    EXPECT_EQ(main->LiveViews()[0], compact);

    // The same size keeps the views; the context outlives them.
    main->CreateTopView();
    EXPECT_TRUE(main->ViewsToAdd().empty());
    UIScale::Set(1.0f, 1000.0f, 700.0f);
}

// A view hands back its reference to a slot's processor every frame: while
// the slot holds it, nothing is listed for release and the controller is
// not left busy (the modules view waits for that).
TEST_F(ShellWithController, HandingBackASlotsProcessorLeavesNothingListed)
{
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    InterfaceViewController views(controller);
    ASSERT_FALSE(views.Busy());
    for (int frame = 0; frame < 3; ++frame)
    {
        VSTHostProcessor::Ptr p = views.SlotProcessor(CadenzPlayer::kTrackingSlot);
        ASSERT_NE(p, nullptr);
        views.HandBack(p);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(controller.GetEngine()->GetNumDeferred(), 0);
    EXPECT_FALSE(views.Busy());
}

int DistinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return static_cast<int>(colours.size());
}

// The environment of a run of the snapshot tool with its files in `root`:
// it starts an X server of its own and keeps its settings in "config".
std::map<std::string, std::string> SnapshotEnvironment(const juce::File& root)
{
    return {
        { "DISPLAY", "" },
        { "XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toStdString() },
        { "HOME", root.getFullPathName().toStdString() },
    };
}

TEST(EditorSnapshotTest, TheEditorDrawsAtTwoSizesAndOpensTwentyTimesCleanly)
{
    if (!apptest::FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    const juce::File root = apptest::TestRoot().getChildFile("snapshot-" + juce::String(::getpid()));
    ASSERT_TRUE(root.getChildFile("config").createDirectory().wasOk());
    const std::map<std::string, std::string> environment = SnapshotEnvironment(root);

    struct Run
    {
        std::vector<std::string> args;
        int width, height;
    };
    const Run runs[] = {
        { { "--size", "640x480", "--cycles", "20", "--wait", "0.2" }, 640, 480 },
        { { "--view", "rack", "--size", "1000x700", "--wait", "0.2" }, 1000, 700 },
    };
    for (const Run& run : runs)
    {
        const juce::File png = root.getChildFile(juce::String(run.width) + ".png");
        const juce::File output = root.getChildFile(juce::String(run.width) + ".txt");
        std::vector<std::string> args { TONEWIRE_SNAPSHOT_TOOL };
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.push_back(png.getFullPathName().toStdString());
        apptest::ChildProgram tool(args, output, environment);
        ASSERT_EQ(tool.WaitWhileWorking(), 0) << output.loadFileAsString();

        const juce::Image image = juce::ImageFileFormat::loadFrom(png);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), run.width);
        EXPECT_EQ(image.getHeight(), run.height);
        EXPECT_GT(DistinctColours(image), 50); // shaded, lit and lettered, not one flat colour

        const juce::String text = output.loadFileAsString();
        if (run.args[2] == "--cycles")
        {
            EXPECT_TRUE(text.contains("cycles 20, GL errors 0,")) << text;
            EXPECT_TRUE(text.contains("desktop windows left: 0")) << text;
            // Memory after the tenth and the twentieth opening (the compact
            // view's caches fill over the first few): no growth
            // per opening beyond noise.
            const long half = text.fromFirstOccurrenceOf("after cycle 10: ", false, false).getLargeIntValue();
            const long last = text.fromFirstOccurrenceOf("after cycle 20: ", false, false).getLargeIntValue();
            EXPECT_LT(last - half, 30000) << text;
        }
    }
    root.deleteRecursively();
}

// A value that is no number (not a number, infinite, negative, with
// something after it) is a mistake of the command line: status 2 and its
// line, at once, before any display is started. ("--wait nan" never ended:
// its deadline was no number.)
TEST(EditorSnapshotTest, AValueThatIsNoNumberIsAMistakeOfTheCommandLine)
{
    const juce::File root = apptest::TestRoot().getChildFile("snapshot-values-" + juce::String(::getpid()));
    ASSERT_TRUE(root.createDirectory().wasOk());
    const std::string wait = "--wait takes a number of seconds from 0 to 1000";
    const std::string size = "--size takes WxH, each 64 to 4096";
    const std::pair<std::vector<std::string>, std::string> mistakes[] = {
        { { "--wait", "nan" }, wait },          { { "--wait", "inf" }, wait },
        { { "--wait", "-1" }, wait },           { { "--wait", "2s" }, wait },
        { { "--wait", "1e3" }, wait },          { { "--wait", "0x10" }, wait },
        { { "--wait", "" }, wait },             { { "--wait", "1000.5" }, wait },
        { { "--wait" }, wait },                 { { "--frames", "2.5" }, "--frames takes a whole number from 0 to 1000" },
        { { "--cycles", "-3" }, "--cycles takes a whole number from 0 to 1000" },
        { { "--size", "640x480junk" }, size },  { { "--size", "640x" }, size },
        { { "--size", " 640x480" }, size },     { { "--size", "64.5x480" }, size },
    };
    for (const auto& [arguments, line] : mistakes)
    {
        std::vector<std::string> args { TONEWIRE_SNAPSHOT_TOOL };
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (arguments.size() > 1)
            args.push_back(root.getChildFile("out.png").getFullPathName().toStdString());
        std::string said;
        for (const std::string& argument : arguments)
            said += "\"" + argument + "\" ";
        SCOPED_TRACE(said);
        const juce::File output = root.getChildFile("output.txt");
        apptest::ChildProgram tool(args, output, { { "DISPLAY", "" } });
        // A refusal is told at once: a run that works more than this is none.
        EXPECT_EQ(tool.WaitWhileWorking({}, { 10.0, 30.0 }), 2) << output.loadFileAsString();
        EXPECT_TRUE(output.loadFileAsString().startsWith("tonewire-snapshot: " + line + "\nusage: "))
            << output.loadFileAsString();
        EXPECT_FALSE(root.getChildFile("out.png").exists());
    }
    root.deleteRecursively();
}

// Whatever ends the snapshot tool ends the X server it started for itself:
// another program's SIGTERM (a timeout's too), Ctrl-C, the terminal's
// hang-up, SIGKILL, or an end of its own. (SIGTERM and a timeout left its
// Xvfb running for good.)
TEST(EditorSnapshotTest, WhateverEndsTheToolEndsTheDisplayItStarted)
{
    const juce::File xvfb = apptest::FindOnPath("Xvfb");
    if (!xvfb.existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    const juce::File root = apptest::TestRoot().getChildFile("snapshot-ends-" + juce::String(::getpid()));
    ASSERT_TRUE(root.getChildFile("config").createDirectory().wasOk());
    const std::map<std::string, std::string> environment = SnapshotEnvironment(root);
    struct End
    {
        const char* what;
        int signal; // 0: none, it ends by itself
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<std::string> waiting { "--wait", "1000" };
    const End ends[] = {
        { "SIGTERM", SIGTERM, waiting, 128 + SIGTERM },
        { "SIGINT", SIGINT, waiting, 128 + SIGINT },
        { "SIGHUP", SIGHUP, waiting, 128 + SIGHUP },
        { "SIGKILL", SIGKILL, waiting, 128 + SIGKILL },
        { "an end of its own (a recording it cannot play)", 0,
          { "--play", root.getChildFile("missing.wav").getFullPathName().toStdString() }, 1 },
    };
    for (const End& end : ends)
    {
        SCOPED_TRACE(end.what);
        std::vector<std::string> args { TONEWIRE_SNAPSHOT_TOOL };
        args.insert(args.end(), end.args.begin(), end.args.end());
        args.push_back(root.getChildFile("out.png").getFullPathName().toStdString());
        const juce::File output = root.getChildFile("output.txt");
        apptest::ChildProgram tool(args, output, environment);
        const int group = tool.Group();
        // Its server, once it serves: the Xvfb the tool started whose
        // display's lock holds its number and whose socket is there, still
        // running after that was seen (its end would show on the handle
        // opened before). A server that lost its display to another one
        // started at the same moment ends before it serves, and the tool
        // tries the next display: that one is not the server to wait for.
        int server = 0;
        int serverEnded = -1;
        const auto serving = [&] {
            const int found = apptest::ChildRunning(tool.Group(), xvfb.getFullPathName().toStdString());
            const int handle = found > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, found, 0)) : -1;
            if (handle < 0)
                return false;
            const std::string line = testsupport::ReadProcFile("/proc/" + std::to_string(found) + "/cmdline");
            const std::size_t program = line.find('\0');
            const std::string display
                = program != std::string::npos ? std::string(line.c_str() + program + 1) : std::string();
            const std::string number = display.size() > 1 && display[0] == ':' ? display.substr(1) : std::string();
            pollfd exit { handle, POLLIN, 0 };
            if (!number.empty()
                && juce::String(testsupport::ReadProcFile("/tmp/.X" + number + "-lock")).trim().getIntValue() == found
                && juce::File("/tmp/.X11-unix/X" + juce::String(number)).exists() && ::poll(&exit, 1, 0) == 0)
            {
                server = found;
                serverEnded = handle;
                return true;
            }
            ::close(handle);
            return false;
        };
        ASSERT_TRUE(testsupport::WaitUntil([&] { return serving() || !tool.Running(); },
                                           testsupport::WorkWatch({ group }, false)))
            << output.loadFileAsString();
        ASSERT_GE(serverEnded, 0) << "the tool ended before its server served: " << output.loadFileAsString();
        if (end.signal != 0)
            tool.Signal(end.signal);
        EXPECT_EQ(tool.WaitWhileWorking(), end.exitCode) << output.loadFileAsString();
        // The server, left in the tool's group, ends while it works.
        const auto ended = [&] {
            pollfd exit { serverEnded, POLLIN, 0 };
            return ::poll(&exit, 1, 0) == 1;
        };
        EXPECT_TRUE(testsupport::WaitUntil(ended, testsupport::WorkWatch({ group }, false)));
        if (!ended())
            ::kill(server, SIGKILL);
        ::close(serverEnded);
        EXPECT_FALSE(root.getChildFile("out.png").exists());
    }
    root.deleteRecursively();
}

// The text of a list's first text record; empty when it has none.
juce::String TextOf(const DrawList& list)
{
    for (int position = 0; position < list.Used();)
    {
        const int length = DrawList::RecordLength(list.Data(), position, list.Used());
        if (list.Data()[position] == DrawOp::Text && length >= 20)
            return juce::String::fromUTF8(reinterpret_cast<const char*>(list.Data() + position + 19), length - 20);
        position += length;
    }
    return {};
}

// The rack's statistics box on the real renderer: the "Baking" light turns
// blue after a frame that baked textures and dark again once nothing is
// baked; over the box, the text shows the renderer's frame rates. Run by
// EditorShellTest.TheRacksStatisticsComeFromTheRenderer with DISPLAY set to
// its X server.
TEST(EditorShellChild, DISABLED_RackStatistics)
{
    ASSERT_TRUE(snapshot::PrepareDisplay());
    ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    ASSERT_TRUE(apptest::RunQueuedCommands(controller));
    InstallTonewireEditor();
    MainComponent::ForceTopView(false);
    RenderSwitchComponent root(controller);
    root.setBounds(0, 0, 500, 350);
    root.addToDesktop(0);
    root.setVisible(true);
    root.SwitchTo(RenderSwitchComponent::kRebuildMain);
    root.RunSwitch();
    MainComponent* main = root.GetMainComponent();
    ASSERT_NE(main, nullptr);
    juce::OpenGLContext* context = juce::OpenGLContext::getContextAttachedTo(*main);
    ASSERT_NE(context, nullptr);
    main->PointerMoved(250.0f, 100.0f, 1.0f); // away from the statistics box

    // What the rack showed in the last drawn frame, read on the render
    // thread between two frames.
    struct Seen
    {
        bool rack = false;
        std::uint32_t light = 0; // the "Baking" light's colour; 0 when not placed
        juce::String statistics;
        double frameRate = 0.0, renderRate = 0.0;
    };
    auto look = [&](bool bake) {
        Seen seen;
        context->executeOnGLThread(
            [&](juce::OpenGLContext&) {
                Rack* rack = main->LiveViews().empty() ? nullptr : dynamic_cast<Rack*>(main->LiveViews()[0]);
                if (rack == nullptr)
                    return;
                seen.rack = true;
                for (const Sprite& sprite : rack->sprites)
                    if (sprite.texture != nullptr && sprite.texture == rack->BakingTexture())
                        seen.light = sprite.colour;
                if (const Texture* t = rack->StatisticsTexture())
                    seen.statistics = TextOf(t->brightness);
                seen.frameRate = main->FrameRate();
                seen.renderRate = main->RenderRate();
                if (bake && rack->TitleTexture() != nullptr)
                    rack->TitleTexture()->brightness.changed = true; // baked again in the next frame
            },
            true);
        return seen;
    };
    auto until = [&](const std::function<bool(const Seen&)>& wanted, bool bake) {
        return testsupport::WaitUntil([&] { return wanted(look(bake)); }, {},
                                      [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); }, 0);
    };

    ASSERT_TRUE(until([](const Seen& s) { return s.rack && s.light != 0; }, false));
    EXPECT_TRUE(until([](const Seen& s) { return s.light == 0xFF000000u; }, false)) << "dark once idle";
    EXPECT_TRUE(until([](const Seen& s) { return s.light == 0xFFFF0000u; }, true)) << "blue after baking";
    EXPECT_TRUE(until([](const Seen& s) { return s.light == 0xFF000000u; }, false)) << "dark again";

    // Over the box: the rates the renderer measured (the maximum of the frame
    // before, which may round differently now and then) and the block size.
    main->PointerMoved(20.0f, 20.0f, 1.0f);
    InterfaceViewController views(controller);
    Seen last;
    EXPECT_TRUE(until(
        [&](const Seen& s) {
            last = s;
            return s.frameRate >= 0.5
                   && s.statistics == juce::String(Rack::StatisticsText(s.frameRate, s.renderRate,
                                                                        views.LastBlockSamples()));
        },
        false))
        << last.statistics << " at " << last.frameRate << " / " << last.renderRate;
    MainComponent::ForceTopView(true);
}

TEST(EditorShellTest, TheRacksStatisticsComeFromTheRenderer)
{
    if (!apptest::FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    apptest::RunTestOnOwnXServer("EditorShellChild.DISABLED_RackStatistics",
                                 apptest::TestRoot().getChildFile("statistics-" + juce::String(::getpid())));
}

juce::AudioDeviceManager* testDevice = nullptr;

// Run by EditorShellTest.AudioDeviceOpensTheDevicePageOrSaysTheHostOwnsIt
// with DISPLAY set to its X server.
TEST(EditorShellChild, DISABLED_AudioDevicePage)
{
    ASSERT_TRUE(snapshot::PrepareDisplay());
    ScopedUserHome home;
    TonewireInterface controller(TonewireInterface::kGuitar, "Tonewire", "2.8.0", "Standalone",
                                 juce::AudioProcessor::wrapperType_LV2, 0, "");
    RenderSwitchComponent root(controller);
    root.setBounds(0, 0, 800, 600);
    const int desktop = juce::Desktop::getInstance().getNumComponents();

    // In a host: a page that says who owns the device, in its own window.
    Tw2AudioProcessor::SetAudioDeviceSource(nullptr);
    root.SwitchTo(RenderSwitchComponent::kAudioDevice);
    root.RunSwitch();
    EXPECT_EQ(root.GetMainComponent(), nullptr);
    ASSERT_NE(root.GetDocumentWindow(), nullptr);
    auto* note = dynamic_cast<juce::Label*>(root.GetAudioDevicePage());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->getText(), RenderSwitchComponent::kHostOwnsDevice);

    // As its own application: the device settings of its device manager.
    juce::AudioDeviceManager device;
    testDevice = &device;
    Tw2AudioProcessor::SetAudioDeviceSource([] { return testDevice; });
    root.SwitchTo(RenderSwitchComponent::kMain);
    root.RunSwitch();
    root.SwitchTo(RenderSwitchComponent::kAudioDevice);
    root.RunSwitch();
    ASSERT_NE(root.GetAudioDevicePage(), nullptr);
    bool selector = false;
    for (juce::Component* c : root.GetAudioDevicePage()->getChildren())
        selector |= dynamic_cast<juce::AudioDeviceSelectorComponent*>(c) != nullptr;
    EXPECT_TRUE(selector);
    Tw2AudioProcessor::SetAudioDeviceSource(nullptr);

    // "Back" returns to the main view and leaves no window behind.
    root.SwitchTo(RenderSwitchComponent::kMain);
    root.RunSwitch();
    EXPECT_EQ(root.GetDocumentWindow(), nullptr);
    EXPECT_EQ(root.GetAudioDevicePage(), nullptr);
    EXPECT_NE(root.GetMainComponent(), nullptr);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktop);
}

TEST(EditorShellTest, AudioDeviceOpensTheDevicePageOrSaysTheHostOwnsIt)
{
    if (!apptest::FindOnPath("Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb here (scripts/setup.sh installs it)";
    apptest::RunTestOnOwnXServer("EditorShellChild.DISABLED_AudioDevicePage",
                                 apptest::TestRoot().getChildFile("device-" + juce::String(::getpid())));
}
} // namespace
