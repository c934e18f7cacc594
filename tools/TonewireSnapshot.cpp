// tonewire-snapshot: looks at the editor without a screen. It starts the
// plug-in as a host would (the processor with its controller, prepared for
// 48 kHz), opens the editor on the display (on an Xvfb of its own when no
// display is set), lets it draw, reads a frame back from the OpenGL
// framebuffer and writes it as a PNG.
//
//   tonewire-snapshot [--view compact|rack] [--size WxH] [--wait S]
//                     [--frames N] [--cycles N] [--play IN] [--load SLOT=NAME]...
//                     [--introduction-seen] OUT.png
//
// --view     the top view to show (default: the edition's)
// --size     the editor's size in pixels (default: the edition's size)
// --wait     seconds to let it draw after its first frame (default 2)
// --frames   also prints the render time of N frames: median and worst
// --cycles   first opens and closes the editor N times, each time until it
//            has drawn, and prints the GL errors seen and the memory in use
//            after the half-way cycle (the caches are warm by then) and the
//            last
// --play     once the default modules have loaded, plays a recording into
//            the processor in real time (looping) while the editor draws,
//            as a host's audio thread would
// --load     loads the processor NAME into player slot SLOT by its display
//            name after the default modules (repeatable; kinds by slot as
//            tonewire-convert takes them)
// --introduction-seen
//            the compact view opens as it does the second time in a
//            process: without the introduction over its modules
//
// Exit status 0 when the PNG was written (and no GL error was seen).

#include "app/TonewireInterface.h"
#include "app/Tw2AudioProcessor.h"
#include "app/editor/EditorShell.h"
#include "Apps/TonewireEssentials/TonewireEssentials.h"
#include "app/editor/TonewireTopView.h"
#include "tools/RecordingInput.h"
#include "engine/MessageText.h"
#include "tools/SlotLoads.h"
#include "tools/SnapshotDisplay.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Options
{
    int view = -1; // -1 the edition's, 0 rack, 1 compact
    int width = 0, height = 0;
    double wait = 2.0;
    int frames = 0;
    int cycles = 0;
    std::string play;
    std::vector<SlotLoad> loads;
    bool introductionSeen = false;
    std::string output;
};

constexpr const char* kUsageLine =
    "usage: tonewire-snapshot [--view compact|rack] [--size WxH] [--wait S] [--frames N] [--cycles N] "
    "[--play IN] [--load SLOT=NAME]... [--introduction-seen] OUT.png\n";

int Usage(const char* message)
{
    if (message != nullptr)
        std::cerr << "tonewire-snapshot: " << message << "\n";
    std::cerr << kUsageLine;
    return 2;
}

int Help()
{
    std::cout << kUsageLine
              << "\n"
                 "Starts the Tonewire plug-in as a host would (prepared for 48 kHz), opens its\n"
                 "editor on the display (on an Xvfb of its own when DISPLAY is not set), lets it\n"
                 "draw and writes a frame read back from the OpenGL framebuffer as a PNG.\n"
                 "\n"
                 "Options:\n"
                 "  --view compact|rack  the top view to show (default: the edition's, compact)\n"
                 "  --size WxH           the editor's size in pixels, each 64 to 4096 (default:\n"
                 "                       the edition's)\n"
                 "  --wait S             seconds to let it draw after its first frame (default 2)\n"
                 "  --frames N           also print the render time of N frames: median and worst\n"
                 "  --cycles N           first open and close the editor N times, each time until\n"
                 "                       it has drawn, and print the GL errors seen and the memory\n"
                 "                       in use after the half-way and the last opening\n"
                 "  --play IN            once the default modules have loaded, play the recording\n"
                 "                       IN into the processor in real time (looping) while the\n"
                 "                       editor draws, as a host's audio thread would\n"
                 "  --load SLOT=NAME     load the processor NAME into player slot SLOT after the\n"
                 "                       default modules (repeatable); the slots and names are\n"
                 "                       those of tonewire-convert --help\n"
                 "  --introduction-seen  open the compact view as it opens the second time in a\n"
                 "                       process: without the introduction over its modules\n"
                 "  --help               show this text\n"
                 "\n"
                 "Exit status 0 when the PNG was written and no GL error was seen. Run it with\n"
                 "XDG_CONFIG_HOME pointing to a scratch folder to keep the plug-in's settings\n"
                 "and log out of your own.\n";
    return 0;
}

// The value of an option that takes a number from 0 to `most`, written as
// digits with at most one decimal point (none when `whole`) and nothing
// else: no sign, exponent, "nan" or "inf", nothing after it. False for any
// other text: a deadline that is no number would never come.
bool ParseNumber(const std::string& text, bool whole, double most, double& value)
{
    int digits = 0;
    int points = 0;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !whole && points == 0)
            ++points;
        else
            return false;
    }
    if (digits == 0)
        return false;
    value = std::strtod(text.c_str(), nullptr);
    return value <= most;
}

// "--size WxH": two whole numbers from 64 to 4096 and nothing else.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    double w = 0.0;
    double h = 0.0;
    if (x == std::string::npos || !ParseNumber(text.substr(0, x), true, 4096, w)
        || !ParseNumber(text.substr(x + 1), true, 4096, h) || w < 64 || h < 64)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool RunUntil(const std::function<bool()>& condition, double seconds)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Plays a recording into the processor on a thread of its own, block by
// block at the recording's pace, from the start again when it ends.
class RecordingPlayer
{
public:
    static constexpr int kBlock = 256;

    RecordingPlayer(Tw2AudioProcessor& p, const juce::File& f) : processor(p), file(f) {}
    ~RecordingPlayer() { Stop(); }

    // Opens the recording and prepares the processor for its rate; false
    // with `error` set when it cannot be read.
    bool Start(juce::String& error)
    {
        recording = RecordingInput::Open(file, error);
        if (recording == nullptr)
            return false;
        const int rate = recording->GetProcessingRate();
        processor.setRateAndBufferSizeDetails(rate, kBlock);
        processor.prepareToPlay(rate, kBlock);
        thread = std::thread([this, rate] { Run(rate); });
        return true;
    }

    void Stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

private:
    void Run(int rate)
    {
        const int channels = juce::jmax(2, processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, kBlock);
        std::vector<float> mono(kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double>(double(kBlock) / rate);
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            int count = recording->Read(mono.data(), kBlock);
            if (count == 0)
            {
                juce::String error;
                recording = RecordingInput::Open(file, error);
                if (recording == nullptr)
                    return;
                continue;
            }
            buffer.clear();
            buffer.copyFrom(0, 0, mono.data(), count);
            buffer.copyFrom(1, 0, mono.data(), count);
            midi.clear();
            processor.processBlock(buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    Tw2AudioProcessor& processor;
    const juce::File file;
    std::unique_ptr<RecordingInput> recording;
    std::atomic<bool> running { true };
    std::thread thread;
};

class OpenEditor
{
public:
    OpenEditor(Tw2AudioProcessor& processor, const Options& options, bool fast)
        : editor(dynamic_cast<Tw2AudioProcessorEditor*>(processor.createEditorIfNeeded()))
    {
        if (editor == nullptr)
            return;
        if (options.width > 0)
            editor->setSize(options.width, options.height);
        editor->addToDesktop(0);
        editor->setVisible(true);
        if (fast)
            editor->GetRoot().RunSwitch(); // the shell's one-second opening delay skipped
    }
    ~OpenEditor()
    {
        if (editor != nullptr)
            editor->processor.editorBeingDeleted(editor);
        delete editor;
    }

    MainComponent* Main() { return editor != nullptr ? editor->GetRoot().GetMainComponent() : nullptr; }
    // Waits for `count` drawn frames after the first.
    bool DrawFrames(std::int64_t count, double seconds)
    {
        if (!RunUntil([&] { return Main() != nullptr && Main()->FramesDrawn() > 0; }, seconds))
            return false;
        const std::int64_t first = Main()->FramesDrawn();
        return RunUntil([&] { return Main()->FramesDrawn() >= first + count; }, seconds);
    }

    Tw2AudioProcessorEditor* editor;
};

int Run(const Options& options)
{
    InstallTonewireEditor();
    if (options.view >= 0)
        MainComponent::ForceTopView(options.view == 1);
    if (options.introductionSeen)
        TonewireEssentials::introductionShown = true;
    auto processor = std::make_unique<Tw2AudioProcessor>(Tw2AudioProcessor::TakeInstanceNumber());
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);

    std::unique_ptr<RecordingPlayer> player;
    TonewireInterface& controller = processor->GetController();
    auto settled = [&] {
        // The script effects too: a load may name one.
        return RunUntil([&] { return controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand(); },
                        30.0)
               && RunUntil([&] { return !controller.IsDescribingScripts(); }, 300.0);
    };
    if (!options.loads.empty())
    {
        // After the default modules, which load on command threads first.
        if (!settled())
        {
            std::cerr << "tonewire-snapshot: the default modules did not load in time\n";
            return 1;
        }
        for (const SlotLoad& load : options.loads)
        {
            const juce::String failed =
                "cannot load \"" + messagetext::Name(load.name) + "\" into slot " + juce::String(load.slot) + ": ";
            const int kind = LoadKind(controller.GetPluginCatalogue(), load.slot, load.name);
            juce::String error = SlotLoadRefusal(controller.GetPluginCatalogue(), controller.GetBuiltInProcessors(),
                                                 load.slot, load.name);
            bool unknownName = error.isNotEmpty(); // a name of another slot's row
            if (error.isEmpty())
                if (const juce::String loadError = controller.LoadPluginIntoSlot(load.slot, kind, load.name, {});
                    loadError.isNotEmpty())
                    error = messagetext::MidSentence(
                        controller.ExplainLoadFailure(kind, load.name, loadError, &unknownName));
            if (error.isNotEmpty())
            {
                std::cerr << "tonewire-snapshot: "
                          << messagetext::Line(failed + error
                                               + (unknownName ? " (tonewire-convert --help lists the names)" : ""))
                          << "\n";
                return 1;
            }
        }
    }
    if (!options.play.empty())
    {
        if (!settled())
        {
            std::cerr << "tonewire-snapshot: the default modules did not load in time\n";
            return 1;
        }
        player = std::make_unique<RecordingPlayer>(
            *processor, juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.play)));
        juce::String error;
        if (!player->Start(error))
        {
            std::cerr << "tonewire-snapshot: " << error << "\n";
            return 1;
        }
    }

    int glErrors = 0;
    if (options.cycles > 0)
    {
        long afterHalf = 0;
        const int half = std::max(1, options.cycles / 2);
        for (int c = 0; c < options.cycles; ++c)
        {
            OpenEditor open(*processor, options, true);
            if (open.Main() == nullptr)
            {
                std::cerr << "tonewire-snapshot: the editor did not open\n";
                return 1;
            }
            open.Main()->MarkResized(1); // draw at once
            if (!open.DrawFrames(3, 20.0))
            {
                std::cerr << "tonewire-snapshot: cycle " << c + 1 << " drew nothing\n";
                return 1;
            }
            glErrors += open.Main()->GLErrors();
            if (c + 1 == half)
                afterHalf = ResidentKilobytes();
        }
        RunUntil([] { return false; }, 0.2);
        std::printf("cycles %d, GL errors %d, memory after cycle %d: %ld kB, after cycle %d: %ld kB, desktop windows "
                    "left: %d\n",
                    options.cycles, glErrors, half, afterHalf, options.cycles, ResidentKilobytes(),
                    juce::Desktop::getInstance().getNumComponents());
    }

    OpenEditor open(*processor, options, false);
    if (open.editor == nullptr)
    {
        std::cerr << "tonewire-snapshot: the processor has no editor\n";
        return 1;
    }
    if (!open.DrawFrames(2, 30.0))
    {
        std::cerr << "tonewire-snapshot: the editor drew nothing\n";
        return 1;
    }
    MainComponent& main = *open.Main();
    if (!main.ProgramsReady())
        std::cerr << "tonewire-snapshot: the shaders did not build (see the log)\n";
    RunUntil([] { return false; }, options.wait);

    if (options.frames > 0)
    {
        const std::int64_t first = main.FramesDrawn();
        const int n = std::min(options.frames, GLComponent::kFrameTimeSlots);
        RunUntil([&] { return main.FramesDrawn() >= first + n; }, 120.0);
        std::vector<float> times;
        for (std::int64_t f = first; f < first + n && f < main.FramesDrawn(); ++f)
            times.push_back(main.FrameTime(f) * 1000.0f);
        std::sort(times.begin(), times.end());
        if (!times.empty())
            std::printf("frames %zu, render time median %.3f ms, worst %.3f ms, frame rate %.1f/s\n", times.size(),
                        times[times.size() / 2], times.back(), main.FrameRate());
    }

    main.RequestFrame();
    juce::Image image;
    if (!RunUntil([&] { return main.TakeFrame(image); }, 10.0))
    {
        std::cerr << "tonewire-snapshot: no frame could be read back\n";
        return 1;
    }
    glErrors += main.GLErrors();

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(options.output));
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "tonewire-snapshot: cannot write " << options.output << "\n";
        return 1;
    }
    stream.flush();
    std::printf("%s: %d x %d\n", out.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    if (glErrors > 0)
    {
        std::cerr << "tonewire-snapshot: " << glErrors << " GL errors\n";
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--view")
        {
            const char* v = next();
            if (v == nullptr || (std::string(v) != "compact" && std::string(v) != "rack"))
                return Usage("--view takes compact or rack");
            options.view = std::string(v) == "compact" ? 1 : 0;
        }
        else if (a == "--size")
        {
            const char* v = next();
            if (v == nullptr || !ParseSize(v, options.width, options.height))
                return Usage("--size takes WxH, each 64 to 4096");
        }
        else if (a == "--wait" || a == "--frames" || a == "--cycles")
        {
            const char* v = next();
            const bool seconds = a == "--wait";
            double n = 0.0;
            if (v == nullptr || !ParseNumber(v, !seconds, 1000.0, n))
                return Usage((a + (seconds ? " takes a number of seconds from 0 to 1000"
                                           : " takes a whole number from 0 to 1000"))
                                 .c_str());
            if (seconds)
                options.wait = n;
            else if (a == "--frames")
                options.frames = static_cast<int>(n);
            else
                options.cycles = static_cast<int>(n);
        }
        else if (a == "--play")
        {
            const char* v = next();
            if (v == nullptr || *v == 0)
                return Usage("--play takes a recording");
            options.play = v;
        }
        else if (a == "--load")
        {
            const char* v = next();
            SlotLoad load;
            if (v == nullptr || !ParseSlotLoad(juce::String(juce::CharPointer_UTF8(v)), load) || !IsRunSlot(load.slot))
            {
                const juce::String message = "--load takes SLOT=NAME with a slot the player runs: " + RunSlotsText();
                return Usage(message.toRawUTF8());
            }
            options.loads.push_back(load);
        }
        else if (a == "--introduction-seen")
        {
            options.introductionSeen = true;
        }
        else if (a == "--help" || a == "-h")
        {
            return Help();
        }
        else if (!a.empty() && a[0] == '-')
        {
            std::string message = "unknown option ";
            message += a;
            return Usage(message.c_str());
        }
        else if (options.output.empty())
        {
            options.output = a;
        }
        else
        {
            return Usage("one output file");
        }
    }
    if (options.output.empty())
        return Usage("no output file");

    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == 0)
    {
        std::string error;
        if (!snapshot::StartPrivateServer(error))
        {
            std::cerr << "tonewire-snapshot: " << error << "\n";
            return 1;
        }
    }
    if (!snapshot::PrepareDisplay())
    {
        std::cerr << "tonewire-snapshot: cannot open the display\n";
        return 1;
    }
    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = Run(options);
        juce::DeletedAtShutdown::deleteAll();
    }
    return result;
}
