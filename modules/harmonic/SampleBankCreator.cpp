/*
 * Records a per-note harmonic analysis of whatever instrument plays the notes this module emits.
 * Each take puts a note into the module's own frame, mixes the incoming audio to mono and feeds it
 * in two half-blocks to a resonator bank tuned to that note. Each half-block's magnitude and phase
 * per bin go into one row of a large zeroed store. Process drives the takes on the audio thread
 * and StartTake advances note and part. Prepare and the destructor pass a process-wide recording
 * role under one mutex, and a successor receives its store through an atomic pointer. The
 * destructor writes the store to a dump file through a temporary file, and the panel code edits
 * velocities and octave shift by dragging.
 */
#include "modules/harmonic/SampleBankCreator.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/FrameOperations.h"
#include "engine/PanelPlot.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// A take removes its note once it has run more than 3 s and ends after more than 4 s. At 44100 Hz
// with 512-sample blocks that is 345 blocks, or 690 rows, under the 1024-row default.
constexpr double kTakeSoundsSeconds = 3.0;
constexpr double kTakeSeconds = 4.0;
// Control indices into controlValues, shared by ApplyControl, the drag table and ControlChanged.
constexpr int kSoftControl = 1;
constexpr int kLoudControl = 2;
constexpr int kOctaveControl = 3;

// Equal-tempered frequency with note 69 at 440 Hz: note 57 gives 220 Hz, note 23 about 30.9 Hz.
double NoteFrequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Harmonics under 20 kHz, at most 127.
int HarmonicCount(int note)
{
    // The cap keeps the dump's 2K + 2 bins within the 256 a row holds. Note 23 gives 647, capped
    // to 127, which is 256 bins; note 69 gives 45; note 95 (about 1976 Hz) gives 10.
    const float f0 = 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f);
    return static_cast<int>(std::min(std::trunc(20000.0f / f0), 127.0f));
}

struct Box
{
    float x, y, w, h;
};
constexpr Box kRateText { 0.7f, 0.2f, 0.5f, 0.25f };
constexpr Box kBlockText { 0.7f, 0.5f, 0.5f, 0.25f };
constexpr Box kSoftKnob { 0.0f, 0.3f, 0.5f, 0.25f };
constexpr Box kSoftText { 0.0f, 0.5f, 0.5f, 0.25f };
constexpr Box kLoudKnob { 0.5f, 0.3f, 0.5f, 0.25f };
constexpr Box kLoudText { 0.5f, 0.5f, 0.5f, 0.25f };
constexpr Box kOctaveKnob { 0.5f, 0.6f, 0.5f, 0.25f };
constexpr Box kOctaveText { 0.5f, 0.8f, 0.5f, 0.25f };
// Indices into textLayers, one host layer per number shown on the panel.
enum TextLayer
{
    kRateLayer,
    kBlockLayer,
    kSoftLayer,
    kLoudLayer,
    kOctaveLayer
};

// The control value at the press that began a drag. Drag offsets are added to it, not to the live
// value, so repeated paints during one drag do not accumulate.
thread_local float dragStartValue = 0.0f;

// Half-open test: a point on the right or bottom edge counts as outside.
bool Inside(const Sprite& r, const MouseState& m)
{
    return m.x >= r.x && m.x < r.x + r.w && m.y >= r.y && m.y < r.y + r.h;
}
} // namespace

// Rows are held to 1..1024, so the store never exceeds the default size. Without a host every text
// layer id is 0.
SampleBankCreatorModule::SampleBankCreatorModule(ModuleAPI* hostApi, int rowsPerTake)
    : CadenzModule(hostApi, kEffect),
      rows(std::clamp(rowsPerTake, 1, kDefaultRows)),
      bank(std::make_unique<ResonatorBank>()),
      frame(std::make_unique<CadenzFrame>())
{
    frame->Reset();
    for (int& id : textLayers)
        id = host != nullptr ? host->NextUniqueId() : 0;
}

namespace
{
// The creator that records in this process and those waiting for the role,
// in the order they were prepared. Taken only off the audio thread.
struct RecordingRole
{
    std::mutex mutex;
    const SampleBankCreatorModule* recorder = nullptr;
    // Longest-waiting first; JoinRecording never queues a creator twice.
    std::vector<SampleBankCreatorModule*> waiting;
};

RecordingRole& Role()
{
    // Function-local static: one role for the whole process, built on first use.
    static RecordingRole role;
    return role;
}

// With 4 rows per take: 128 x 2 x 4 x 512 = 524,288 floats, 2 MiB.
std::size_t StoreFloats(int rows)
{
    return static_cast<std::size_t>(SampleBankCreatorModule::kNotes) * 2 * static_cast<std::size_t>(rows)
           * SampleBankCreatorModule::kRowFloats;
}
} // namespace

SampleBankCreatorModule::~SampleBankCreatorModule()
{
    juce::String error;
    // The dump needs the store, so it is written before LeaveRecording can hand the role on. A
    // failure is only logged.
    if (!WriteDump(error) && host != nullptr)
        host->Print(("SampleBankCreator: " + error).toRawUTF8());
    LeaveRecording();
    std::free(handedStore.exchange(nullptr)); // handed over, never taken
}

float* SampleBankCreatorModule::NewStore(int rowsPerTake)
{
    // Zeroed memory straight from the system: its pages are only made (and
    // count against the process) as takes write them.
    return static_cast<float*>(std::calloc(StoreFloats(rowsPerTake), sizeof(float)));
}

void SampleBankCreatorModule::ReportNoStore()
{
    if (host == nullptr)
        return;
    // The size is shown in whole MiB, so a 1-row store (0.5 MiB) reports 0.
    const juce::String text = "SampleBankCreator: not enough memory for the store of takes ("
                              + juce::String(static_cast<juce::int64>(StoreFloats(rows) * sizeof(float) >> 20))
                              + " MiB); nothing is recorded";
    host->Print(text.toRawUTF8());
    host->AssertTrue(false, "SampleBankCreator: store not allocated");
}

void SampleBankCreatorModule::JoinRecording()
{
    RecordingRole& role = Role();
    const std::lock_guard<std::mutex> lock(role.mutex);
    // Preparing again while recording keeps the store and its takes.
    if (role.recorder == this)
        return;
    // Another creator records: queue once and pass audio through until LeaveRecording hands the
    // role over.
    if (role.recorder != nullptr)
    {
        if (std::find(role.waiting.begin(), role.waiting.end(), this) == role.waiting.end())
            role.waiting.push_back(this);
        return;
    }
    // Taking the role directly: drop any queue entry so this creator is not handed the role a
    // second time later.
    role.waiting.erase(std::remove(role.waiting.begin(), role.waiting.end(), this), role.waiting.end());
    store.reset(NewStore(rows));
    // Without memory the creator marks itself done, so Prepare never asks again and Process
    // returns its frame without takes.
    if (store == nullptr)
    {
        done = true;
        ReportNoStore();
        return;
    }
    role.recorder = this;
}

void SampleBankCreatorModule::LeaveRecording()
{
    RecordingRole& role = Role();
    const std::lock_guard<std::mutex> lock(role.mutex);
    // Leaving the queue first means a destroyed waiter is never handed the role.
    role.waiting.erase(std::remove(role.waiting.begin(), role.waiting.end(), this), role.waiting.end());
    if (role.recorder != this)
        return;
    role.recorder = nullptr;
    if (role.waiting.empty())
        return;
    // The front entry has waited longest. Its store is made here on the destroying thread, so the
    // successor's audio thread allocates nothing.
    SampleBankCreatorModule* next = role.waiting.front();
    role.waiting.erase(role.waiting.begin());
    float* newStore = NewStore(next->rows);
    // On failure the role stays free until some creator is prepared again.
    if (newStore == nullptr)
    {
        next->ReportNoStore(); // it tries again when it is prepared again
        return;
    }
    // Release pairs with the acquire in StartTake, so the audio thread sees the zeroed memory
    // before writing it. The successor's store member itself is left to its own audio thread.
    next->handedStore.store(newStore, std::memory_order_release);
    role.recorder = next;
}

void SampleBankCreatorModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = static_cast<double>(rate);
    // With note 22 and the loud part, StartTake's first step lands on note 23, soft.
    currentNote = kFirstNote - 1;
    currentVelocity = loudVelocity;
    currentLoud = true;
    // A creator without a store joins or re-queues; one marked done after a failed allocation
    // stays silent.
    if (store == nullptr && !done)
        JoinRecording();
}

const float* SampleBankCreatorModule::Row(int note, int part, int row) const
{
    // Null also for row >= rows, which makes AnalyseHalf stop storing past the last row.
    if (store == nullptr || note < 0 || note >= kNotes || part < 0 || part > 1 || row < 0 || row >= rows)
        return nullptr;
    // Note-major, then part, then row, 512 floats each. With 1024 rows, note 23 loud row 0 starts
    // at (23 * 2 + 1) * 1024 * 512 = 24,641,536.
    const std::size_t index = ((static_cast<std::size_t>(note) * 2 + static_cast<std::size_t>(part)) * rows
                               + static_cast<std::size_t>(row))
                              * kRowFloats;
    return store.get() + index;
}

void SampleBankCreatorModule::AnalyseHalf(const float* samples, int count)
{
    bank->Run(samples, count);
    float re[ResonatorBank::kBins];
    float im[ResonatorBank::kBins];
    bank->ReadBins(re, im);
    const int part = currentLoud ? 1 : 0;
    // Past the last row Row returns null: the display still updates and rowCounter still counts,
    // but nothing is stored.
    float* row = const_cast<float*>(Row(currentNote, part, rowCounter));
    if (row != nullptr)
    {
        // Keeps the highest row reached, so WriteDump knows where real data ends and zero rows
        // begin.
        auto& written = rowsWritten[static_cast<size_t>(currentNote)][static_cast<size_t>(part)];
        written = std::max(written, rowCounter + 1);
    }
    for (int k = 0; k < ResonatorBank::kBins; ++k)
    {
        const float magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        if (row != nullptr)
        {
            row[k] = magnitude;
            // Phases fill the second half of the row, in -pi..pi from atan2.
            row[256 + k] = std::atan2(im[k], re[k]);
        }
        // Display value: 0 at magnitude 1, 0.5 at 0.001 (-60 dB), and 1 at or below -120 dB or for
        // zero, whose log10 is infinite.
        display[k] = magnitude != 0.0f && 20.0f * std::log10(magnitude) > -120.0f ? -std::log10(magnitude) / 6.0f
                                                                                  : 1.0f;
    }
    ++rowCounter;
}

CadenzFrame* SampleBankCreatorModule::Process(AudioBlock& block, CadenzFrame* in)
{
    const int n = block.ValidSamples();
    // Kept for the panel text and for the dump's row period.
    blockSamples = n;
    if (in != nullptr)
    {
        // Only block timing is taken from the incoming frame; the returned frame is the module's
        // own, carrying the take's note.
        frame->blockMs = in->blockMs;
        frame->historyBlockMs = in->historyBlockMs;
    }
    if (done)
        return frame.get();

    if (recording)
    {
        // The block mixed to mono; the block itself passes unchanged.
        float mono[AudioBlock::kMaxSamples];
        // Stereo channels are summed, not averaged; an unknown format records silence.
        for (int i = 0; i < n; ++i)
        {
            switch (block.format)
            {
            case AudioBlock::kMono: mono[i] = block.Channel1()[i]; break;
            case AudioBlock::kStereo: mono[i] = block.Channel1()[i] + block.Channel2()[i]; break;
            case AudioBlock::kEightLane: mono[i] = block.LaneSum(i); break;
            default: mono[i] = 0.0f; break;
            }
        }
        // Each analysed block yields two rows of n / 2 samples each; with an odd n its last sample
        // is left out.
        if (n >= 2 && bank->windowLength == 3)
        {
            const int half = n / 2;
            AnalyseHalf(mono, half);
            AnalyseHalf(mono + half, half);
        }
        for (int v = 0; v < ClampedCount(frame->voiceCount, kFrameMaxVoices); ++v)
            ++frame->voices[v].age;
        takeSamples += n;
        // After 3 s the note leaves the frame if it is still a channel-1 voice on playedNote; rows
        // keep being recorded for the rest of the take.
        if (takeSamples > kTakeSoundsSeconds * sampleRate)
        {
            const int index = FindVoice(*frame, 1, playedNote);
            if (index >= 0 && frame->voices[index].channel == 1)
                RemoveVoice(*frame, index);
        }
        // The block that passes 4 s ends the take and starts the next one at once.
        if (!(takeSamples > kTakeSeconds * sampleRate))
            return frame.get();
        recording = false;
    }
    // Also reached while not recording, so after Prepare and while waiting for a handed store
    // every block tries to start a take.
    StartTake();
    return frame.get();
}

void SampleBankCreatorModule::StartTake()
{
    // Only the creator that holds the recording role has a store; the role
    // may have come with one from the thread that ended the last holder.
    if (store == nullptr)
        store.reset(handedStore.exchange(nullptr, std::memory_order_acquire));
    // Without a store nothing starts, and each later block retries.
    if (currentNote > kLastNote + 1 || store == nullptr)
        return;
    takeSamples = 0;
    // Soft then loud for every note: the part decides, not the velocities
    // (which the panel may set to any value from 1 to 127).
    const int nextNote = currentLoud ? currentNote + 1 : currentNote;
    const bool nextLoud = !currentLoud;
    const int velocity = nextLoud ? loudVelocity : softVelocity;
    if (nextNote > kLastNote)
    {
        done = true;
        return;
    }
    // The octave shift changes only the note played; the bank below is tuned to the unshifted
    // note. With shift 2, note 95 plays as 119.
    const int played = nextNote + 12 * octaveShift;
    // If the note cannot be inserted nothing advances, so the same take is tried again next block.
    if (InsertNoteIntoFrame(*frame, 1, played, 0, static_cast<float>(velocity)) != 1)
        return;

    // Bins on multiples of half the fundamental (a quarter for bin 0),
    // designed in place: the audio thread allocates nothing.
    double frequencies[ResonatorBank::kBins];
    double bandwidths[ResonatorBank::kBins];
    // For note 69 (440 Hz): bin 0 at 110 Hz, bin 1 at 220, bin 2h on harmonic h, and every bin
    // from 100 up held at 22000.
    const double f0 = NoteFrequency(nextNote);
    frequencies[0] = f0 / 4.0;
    for (int k = 1; k < ResonatorBank::kBins; ++k)
        frequencies[k] = std::min(k * f0 / 2.0, 22000.0);
    // One bandwidth for every bin: at 44100 Hz note 69 gives 5 * 44100 / 440 + 100, about 601.
    std::fill(std::begin(bandwidths), std::end(bandwidths), 5.0 * sampleRate / f0 + 100.0);
    bank->Initialise(frequencies, bandwidths, static_cast<float>(static_cast<int>(sampleRate)));

    // State changes only after a successful insert, so a failed start leaves the sequence where it
    // was.
    rowCounter = 0;
    currentNote = nextNote;
    currentVelocity = velocity;
    currentLoud = nextLoud;
    playedNote = played;
    recording = true;
    ++takes;
}

bool SampleBankCreatorModule::WriteDump(juce::String& error)
{
    // No takes or no store means nothing to write, which counts as success.
    if (takes == 0 || store == nullptr)
        return true;
    const juce::String folderText = host != nullptr ? host->GetDataFolder() : juce::String();
    if (!juce::File::isAbsolutePath(folderText))
    {
        error = "no user data folder; the sample bank is not written";
        return false;
    }
    const juce::File folder = juce::File(folderText).getChildFile("samplebanks2");
    if (!folder.createDirectory())
    {
        error = "cannot create " + folder.getFullPathName();
        return false;
    }
    const juce::File target = folder.getChildFile("TMP");
    // A fresh name beside the target, another if TMP.part exists, so the dump at TMP is not
    // touched until the move.
    const juce::File temporary = folder.getNonexistentChildFile("TMP.part", "", false);
    bool written = false;
    {
        juce::FileOutputStream out(temporary, 16384);
        if (out.openedOk())
        {
            // Each row covers half a block: 512-sample blocks at 44100 Hz give 256 / 44100, about
            // 0.0058 s. blockSamples is the last block seen.
            const float period = static_cast<float>((blockSamples / 2) / sampleRate);
            bool ok = out.writeFloat(period);
            // A row goes out whole: (magnitude, phase) for each bin, as
            // little-endian float32. Rows no take wrote are zeros, written
            // without reading the store, whose untouched pages stay unmade.
            std::vector<juce::uint32> words(2 * 256, 0);
            // Both buffers are 2048 bytes, the most a row needs, since K <= 127 keeps 2K + 2 <=
            // 256 bins.
            const std::vector<char> zeros(words.size() * sizeof(juce::uint32), 0);
            for (int note = kFirstNote; note <= kLastNote && ok; ++note)
                for (int part = 0; part < 2 && ok; ++part)
                {
                    // Every note 23..95 gets both records whether taken or not; untaken ones are a
                    // header followed by zero rows.
                    const int k = HarmonicCount(note);
                    const int bins = 2 * k + 2;
                    const auto rowBytes = static_cast<size_t>(bins) * 2 * sizeof(juce::uint32);
                    // Note, velocity and K go out as single bytes and rows as 16 bits through
                    // JUCE's little-endian writers. The velocity is the current soft or loud
                    // setting, not one kept per take.
                    ok = out.writeByte(static_cast<char>(note))
                         && out.writeByte(static_cast<char>((part == 0 ? softVelocity : loudVelocity) & 0xff))
                         && out.writeByte(static_cast<char>(k)) && out.writeShort(static_cast<short>(rows));
                    const int written = rowsWritten[static_cast<size_t>(note)][static_cast<size_t>(part)];
                    for (int r = 0; r < rows && ok; ++r)
                    {
                        if (r >= written)
                        {
                            ok = out.write(zeros.data(), rowBytes);
                            continue;
                        }
                        const float* row = Row(note, part, r);
                        // Magnitude and phase are interleaved for bins 0..2K+1 only: note 69
                        // writes 92 bins, 736 bytes per row.
                        for (int u = 0; u < bins; ++u)
                        {
                            words[static_cast<size_t>(2 * u)] =
                                juce::ByteOrder::swapIfBigEndian(std::bit_cast<juce::uint32>(row[u]));
                            words[static_cast<size_t>(2 * u + 1)] =
                                juce::ByteOrder::swapIfBigEndian(std::bit_cast<juce::uint32>(row[256 + u]));
                        }
                        ok = out.write(words.data(), rowBytes);
                    }
                }
            // The inner scope closes the stream before the file is moved.
            out.flush();
            written = ok && out.getStatus().wasOk();
        }
    }
    if (!written)
    {
        temporary.deleteFile();
        error = "cannot write " + temporary.getFullPathName();
        return false;
    }
    // moveFileTo replaces an existing TMP; on failure the partial file is removed.
    if (!temporary.moveFileTo(target))
    {
        temporary.deleteFile();
        error = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}

// ----- Panel -----

void SampleBankCreatorModule::ApplyControl(int control)
{
    // Values become integers by truncation. Soft maps 0..1 to 1..64 and loud to 64..127; octave is
    // v * 4 - 1.5, so 0 gives -1, 0.25 and 0.5 give 0, 0.75 gives 1, 1 gives 2.
    const float v = controlValues[control][0].load();
    if (control == kSoftControl)
        softVelocity = static_cast<int>(v * 63.0f + 1.0f);
    else if (control == kLoudControl)
        loudVelocity = static_cast<int>(v * 63.0f + 64.0f);
    else if (control == kOctaveControl)
        octaveShift = static_cast<int>(v * 4.0f - 1.5f);
}

void SampleBankCreatorModule::RewriteText(int layer, int value)
{
    // Needs a host, which its callers check; redraws the number into its own layer.
    host->SelectLayer(textLayers[layer]);
    host->ClearLayer();
    host->DrawText(juce::String(value).toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
}

void SampleBankCreatorModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    // Nine vertical rules at x = 1/64 to 9/64.
    for (int k = 1; k <= 9; ++k)
        panelTexture->brightness.Line(k / 64.0f, 0.0f, k / 64.0f, 1.0f, 0.003f);
}

void SampleBankCreatorModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const int rate = static_cast<int>(sampleRate);
    // Texts are redrawn only on change; shownRate and shownBlock start at -1 so the first paint
    // draws both.
    if (rate != shownRate)
    {
        shownRate = rate;
        RewriteText(kRateLayer, rate);
    }
    if (blockSamples != shownBlock)
    {
        shownBlock = blockSamples;
        RewriteText(kBlockLayer, blockSamples);
    }
    host->AddSpriteAt(*panel, textLayers[kRateLayer], kRateText.x, kRateText.y, kRateText.w, kRateText.h, 0.0f);
    host->AddSpriteAt(*panel, textLayers[kBlockLayer], kBlockText.x, kBlockText.y, kBlockText.w, kBlockText.h, 0.0f);

    // The three drag controls: a press inside stores the start value, a drag
    // moves the value by (dx - dy) / 60 within 0..1.
    struct Drag
    {
        int control;
        Box knob;
        Box text;
        int layer;
    };
    const Drag drags[] = { { kSoftControl, kSoftKnob, kSoftText, kSoftLayer },
                           { kLoudControl, kLoudKnob, kLoudText, kLoudLayer },
                           { kOctaveControl, kOctaveKnob, kOctaveText, kOctaveLayer } };
    // Releasing the button ends any drag.
    if (mouse != nullptr && mouse->down == 0)
        dragging = false;
    for (const Drag& d : drags)
    {
        const Sprite area = host->MakeSprite(*panel, d.knob.x, d.knob.y, d.knob.w, d.knob.h, 0.0f);
        if (mouse != nullptr && mouse->consumed == 0 && Inside(area, *mouse))
        {
            if (mouse->pressed != 0)
            {
                dragStartValue = controlValues[d.control][0].load();
                dragging = true;
                host->SelectOwnParameter(-1);
            }
            if (dragging && mouse->dragging != 0)
            {
                // 60 units of drag cover the whole range: from 0.5, dragX 15 and dragY -15 give
                // 0.5 + 30 / 60 = 1.0.
                const float value =
                    std::clamp(dragStartValue + static_cast<float>(mouse->dragX - mouse->dragY) / 60.0f, 0.0f, 1.0f);
                controlValues[d.control][0].store(value);
                controlValues[d.control][1].store(0.0f);
                controlValues[d.control][2].store(1.0f);
                // Applied at once, so the next StartTake uses the new velocity or octave; the take
                // in progress keeps its note.
                ApplyControl(d.control);
                RewriteText(d.layer, d.control == kSoftControl   ? softVelocity
                                     : d.control == kLoudControl ? loudVelocity
                                                                 : octaveShift);
            }
        }
        host->AddValueSpriteAt(*panel, layerIds[d.control], d.knob.x, d.knob.y, d.knob.w, d.knob.h, 1.0f,
                               controlValues[d.control][0].load());
        host->AddValueSpriteAt(*panel, textLayers[d.layer], d.text.x, d.text.y, d.text.w, d.text.h, 1.0f, 0.0f);
    }

    // The spectrum plot shows only while a take records, for rowCounter 1..1023.
    if (recording && rowCounter >= 1 && rowCounter <= 1023)
    {
        const Sprite area = host->MakeSprite(*panel, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        AddLinePlot(*host, area, display, 256, 0.01f, 0.0f, 1.0f);
    }
}

void SampleBankCreatorModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    // Controls 0..3 get a knob widget from their three stored values, control 7 a glyph.
    if (control >= 0 && control < 4)
        host->DrawKnobWidget(0, 0, controlValues[control][0].load(), controlValues[control][1].load(),
                             controlValues[control][2].load());
    else if (control == 7)
        host->DrawGlyphWidget('B', 0);
}
