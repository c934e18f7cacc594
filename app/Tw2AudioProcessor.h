#pragma once

// The audio processor a host creates (LV2, VST3 or the standalone
// application; one class for all). It holds the controller inside itself,
// hands every block with the host's MIDI and the MIDI of the input device to
// the engine, and returns the engine's audio and MIDI to the host.
//
// The host sees one stereo input "Input", one stereo output "Output", MIDI
// out, no parameters, one program ("Default") that holds nothing and no
// saved state: everything that persists lives in the user's data folder.
//
// Blocks: the engine works on at most 256 samples. A longer host block is
// processed as consecutive pieces of at most 256 samples, each with the
// host's MIDI of its span (moved to the piece's start) and each returning
// its MIDI at the piece's offset in the host block. Blocks are silent and
// the host's MIDI passes untouched while the whole-hertz rate is below
// 1000 Hz (unprepared included) or the host buffer has no channel. At a rate
// the recognisers do not track (see IsTrackingRate) the blocks run but no
// notes come: preparing at such a rate writes one warning line to the log.
// While a recording takes the live input's place (app/RecordingPlayback.h),
// each piece reads the recording instead of the host's input. A NaN or an
// infinity in the input is silence to the engine (the player's copy of the
// input), and one that a module makes never reaches the host: the output
// holds silence in its place.
//
// Threads: construction and destruction on the thread the host creates the
// plug-in on (the message thread in the standalone application; a host's
// own thread in LV2 and VST3 hosts, while the framework's message thread
// runs the controller's timer: see TonewireInterface.h); the editor on the
// message thread; prepareToPlay and releaseResources on the host's
// preparation thread, never during a block; processBlock on the audio
// thread. After
// prepareToPlay a block allocates nothing and takes no lock (MIDI buffers
// and the working buffer are sized ahead).

#include "app/TonewireInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class Tw2AudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr const char* kEditionName = "Tonewire Ziza";
    static constexpr const char* kProductName = "Tonewire";
    static constexpr const char* kVersionText = TONEWIRE_VERSION_TEXT; // the project's version
    static constexpr const char* kModeText = "Standalone";
    static constexpr const char* kProgramName = "Default";
    static constexpr int kMaxEngineBlock = 256;
    static constexpr int kMinimumRate = 1000;
    static constexpr int kMidiBufferBytes = 16384;
    static constexpr int kWarningLevel = 1; // the controller's log level "Warning"

    // The controller gets the guitar instrument, the product, version and
    // mode texts above, the framework wrapper type this processor is
    // created for, and `instanceNumber`.
    explicit Tw2AudioProcessor(int instanceNumber);
    // The same with the system's MIDI devices given (a test's fake).
    Tw2AudioProcessor(int instanceNumber, std::unique_ptr<MidiDeviceBackend> midiDevices);
    // Shuts the outputs down, then the controller goes with its shut-down
    // sequence.
    ~Tw2AudioProcessor() override;

    // The instance number for the next processor of this process: 0 for the
    // first, then counting up. Any thread.
    static int TakeInstanceNumber();

    TonewireInterface& GetController() noexcept { return controller; }

    // ----- juce::AudioProcessor -----
    const juce::String getName() const override { return kEditionName; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    // The editor comes from the maker the plug-in installs (the editor
    // library is not part of the controller); without one there is none.
    using EditorFactory = juce::AudioProcessorEditor* (*)(Tw2AudioProcessor&);
    static void SetEditorFactory(EditorFactory factory) { editorFactory.store(factory); }
    bool hasEditor() const override { return editorFactory.load() != nullptr; }
    juce::AudioProcessorEditor* createEditor() override
    {
        const EditorFactory factory = editorFactory.load();
        return factory != nullptr ? factory(*this) : nullptr;
    }
    // The audio device the processor plays through when it runs as its own
    // application; a host owns its device and installs nothing, so the
    // editor's device page then says so.
    using AudioDeviceSource = juce::AudioDeviceManager* (*)();
    static void SetAudioDeviceSource(AudioDeviceSource source) { audioDeviceSource.store(source); }
    static juce::AudioDeviceManager* GetAudioDevice()
    {
        const AudioDeviceSource source = audioDeviceSource.load();
        return source != nullptr ? source() : nullptr;
    }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // The one program has a name: an LV2 host lists it as a preset, and a
    // preset must carry a label.
    const juce::String getProgramName(int) override { return kProgramName; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    void memoryWarningReceived() override {}
    // A mono or stereo main output, with a main input of the same layout.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The host renders offline (LV2 free-wheeling, a VST3 offline process
    // mode, the converter): the engine's convolvers then wait for their
    // tails without a bound (see CadenzEngine::SetRenderingOffline). Any
    // thread; hosts call it on the audio thread with every block.
    void setNonRealtime(bool isNonRealtime) noexcept override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    // One piece of at most 256 samples at `offset` in the host block.
    void ProcessPiece(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi, int offset, int length,
                      int sampleRate, double startMs);

    TonewireInterface controller;

    // The engine writes each piece's audio here (two channels, 256 samples
    // allocated, resized without reallocating).
    juce::AudioBuffer<float> working;
    juce::MidiBuffer pieceMidi;   // the host's MIDI of one piece of a split block
    juce::MidiBuffer engineMidi;  // the engine's MIDI of one piece
    juce::MidiBuffer blockMidi;   // the engine's MIDI of the whole block, for the host
    juce::MidiMessage ringMessage;

    // The last untracked rate the log was told of (0: none), so that a host
    // preparing again at that rate adds no line.
    int untrackedRateLogged = 0;

    static std::atomic<int> nextInstanceNumber;
    static inline std::atomic<EditorFactory> editorFactory { nullptr };
    static inline std::atomic<AudioDeviceSource> audioDeviceSource { nullptr };
};
