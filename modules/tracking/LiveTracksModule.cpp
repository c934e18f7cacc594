/*
 * Turns each audio block into a level and the splitter's voices into pitch tracks on the audio
 * thread, and draws both on the GL thread. Levels travel one way through a single-writer,
 * single-reader FIFO. Process pushes one peak per block, and DrainLevels copies them into a ring
 * that PaintControls samples at 256 evenly timed points. Tracks sit in a shared table of relaxed
 * atomics that UpdateTracks fills and PaintControls copies before plotting. Prepare and the
 * processor's SetBlockSize give the block duration, without which nothing is placed.
 */
#include "modules/tracking/LiveTracksModule.h"

#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace LiveTracks
{
namespace
{
constexpr float kLayerGreys[LiveTracksModule::kLayers] = {
    0.2f, 0.7f, 0.8f, 0.5f, 0.0f, 1.0f / 7.0f, 2.0f / 7.0f, 3.0f / 7.0f, 4.0f / 7.0f, 5.0f / 7.0f, 6.0f / 7.0f, 1.0f,
};
// Position of each pitch class (C = 0) on the circle of fifths.
constexpr int kFifthsPosition[12] = { 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5 };

constexpr std::uint32_t kTrackBaseColour = 0xFF607080u;
constexpr std::uint32_t kLevelColour = 0x80303030u;
constexpr float kTrackLineSize = 0.02f;
constexpr float kTrackOffset = 2.0f;
constexpr float kTrackScale = -0.025f;
constexpr float kLevelLineSize = 0.01f;
constexpr float kLevelOffset = 1.0f;
constexpr float kLevelScale = -0.2f;
// Each history value covers 8 entries: 791 / 8 + 1 = 99 is the highest slot written, which stays
// below kTrackHistory (100).
constexpr int kEntriesPerValue = 8;

// A placement that shows no texture: only the plot after it is drawn.
Sprite PlotArea(const Sprite& panel)
{
    Sprite area = panel;
    area.texture = nullptr;
    return area;
}
} // namespace

LiveTracksModule::LiveTracksModule(ModuleAPI* hostServices) : CadenzModule(hostServices, kEffect)
{
    // One layer id per grey layer from the host; without a host every id is 0.
    for (std::int32_t& id : layers)
        id = hostServices != nullptr ? hostServices->NextUniqueId() : 0;
    // -1 marks every splitter entry as having no open track yet.
    std::fill(std::begin(openTrack), std::end(openTrack), -1);
}

LiveTracksModule::~LiveTracksModule() = default;

void LiveTracksModule::Prepare(int /*instrumentCode*/, int rate)
{
    // A zero or negative rate leaves both the rate and the block duration as they were.
    if (rate <= 0)
        return;
    sampleRate.store(static_cast<float>(rate), std::memory_order_relaxed);
    // For example, 512 samples at 48000 Hz give about 10.67 ms; a block size never handed over
    // gives 0, and PaintControls then draws nothing.
    blockMs.store(preparedBlockSize * 1000.0 / rate, std::memory_order_relaxed);
}

float LiveTracksModule::NoteOfFrequency(double hz)
{
    // The negated test also sends NaN to 0. For example, 440 Hz gives 12 × log2(64) − 3 = 69.
    if (!(hz >= 1.0))
        return 0.0f;
    return static_cast<float>(std::log(hz * 0.14545454545454545) * 17.312340490667445 - 3.0);
}

std::uint32_t LiveTracksModule::TrackColour(int note)
{
    const int pitchClass = ((note % 12) + 12) % 12;
    const int q = kFifthsPosition[pitchClass];
    const float h = static_cast<float>((28 - q) % 12) / 12.0f;
    // The small addition keeps a whole-number h6 from rounding to just below it and landing in the
    // previous sextant.
    const float h6 = 6.0f * h + 0.00001f;
    const float f = h6 - std::floor(h6);
    const float up = 170.85f + 84.15f * f;
    const float down = 255.0f - 84.15f * f;
    float r, g, b;
    // For example, note 60 gives pitch class 0, q = 0, h = 4/12 and h6 ≈ 2, so r = 170, g = 255
    // and b ≈ 170.85 truncates to 170, giving 0xFFAAFFAA.
    if (h6 < 1.0f)
        r = 255.0f, g = up, b = 170.0f;
    else if (h6 < 2.0f)
        r = down, g = 255.0f, b = 170.0f;
    else if (h6 < 3.0f)
        r = 170.0f, g = 255.0f, b = up;
    else if (h6 < 4.0f)
        r = 170.0f, g = down, b = 255.0f;
    else if (h6 < 5.0f)
        r = up, g = 170.0f, b = 255.0f;
    else
        r = 255.0f, g = 170.0f, b = down;
    return 0xFF000000u | static_cast<std::uint32_t>(static_cast<int>(r)) << 16
         | static_cast<std::uint32_t>(static_cast<int>(g)) << 8 | static_cast<std::uint32_t>(static_cast<int>(b));
}

// ----- Audio thread -----

CadenzFrame* LiveTracksModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // Sums squared samples with the same folding as the guitar trackers: formats other than mono,
    // stereo and eight lanes add silence.
    const int n = block.ValidSamples();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        float s = 0.0f;
        switch (block.format)
        {
            case AudioBlock::kMono: s = block.Channel1()[i]; break;
            case AudioBlock::kStereo: s = block.Channel1()[i] + block.Channel2()[i]; break;
            case AudioBlock::kEightLane: s = block.LaneSum(i); break;
            default: break;
        }
        sum += static_cast<double>(s) * s;
    }
    // tanh of the RMS keeps the level in [0, 1). An empty block gives 0.
    const float x = n > 0 ? static_cast<float>(std::tanh(std::sqrt(sum / n))) : 0.0f;

    // The pushed value is the peak of this block and the two before it, so a short transient shows
    // over three points.
    PushLevel(std::max({ x, level, previousLevel }));
    previousLevel = level;
    level = x;

    // Tracks (and the block count) advance only on blocks whose frame carries a splitter record.
    if (in != nullptr && in->externalAnalysis != nullptr)
        UpdateTracks(*static_cast<const SplitterAnalysis*>(in->externalAnalysis));
    return nullptr;
}

void LiveTracksModule::PushLevel(float value)
{
    // A full FIFO drops the newest level; only the reader moves its position.
    int start1, size1, start2, size2;
    levelFifo.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 > 0)
        fifoSlots[start1] = value;
    else if (size2 > 0)
        fifoSlots[start2] = value;
    levelFifo.finishedWrite(size1 + size2);
}

int LiveTracksModule::OpenTrack(int k)
{
    const std::int32_t now = blockCount.load(std::memory_order_relaxed);
    int index = trackCount.load(std::memory_order_relaxed);
    // Until the table is full, tracks are handed out in order, one past the last used.
    if (index >= kMaxTracks)
    {
        // The table is full: the track opened longest ago that has closed
        // takes the new one.
        index = -1;
        for (int t = 0; t < kMaxTracks; ++t)
            if (tracks[t].candidate.load(std::memory_order_relaxed) < 0
                && (index < 0
                    || tracks[t].startBlock.load(std::memory_order_relaxed)
                           < tracks[index].startBlock.load(std::memory_order_relaxed)))
                index = t;
        if (index < 0)
            return -1;
    }
    Track& track = tracks[index];
    track.candidate.store(k, std::memory_order_relaxed);
    track.startBlock.store(now, std::memory_order_relaxed);
    track.entries.store(0, std::memory_order_relaxed);
    for (std::atomic<float>& v : track.history)
        v.store(0.0f, std::memory_order_relaxed);
    // A reused closed track keeps its index below the count, so only a fresh one grows it. The
    // release store comes after the fields above, so the GL thread's acquire load never sees an
    // unfilled track.
    if (index == trackCount.load(std::memory_order_relaxed))
        trackCount.store(index + 1, std::memory_order_release);
    return index;
}

void LiveTracksModule::UpdateTracks(const SplitterAnalysis& record)
{
    std::fill(std::begin(seen), std::end(seen), false);
    const double rate = sampleRate.load(std::memory_order_relaxed);
    for (int k = 0; k < kSplitterEntries; ++k)
    {
        // An entry counts as active only with a positive age, a positive fundamental and no
        // release marker.
        if (!(record.age[k] > 0 && record.fundamental[k] > 0.0f && record.releaseMarker[k] == 0))
            continue;
        if (openTrack[k] < 0)
            openTrack[k] = OpenTrack(k);
        // When every track is open, the entry gets none this block and is retried on the next.
        if (openTrack[k] < 0)
            continue;
        Track& track = tracks[openTrack[k]];
        const std::int32_t entries = track.entries.load(std::memory_order_relaxed);
        if (entries < kMaxEntries)
        {
            // The fundamental is scaled by the rate, so it is taken as a fraction of the sample
            // rate.
            const float note = NoteOfFrequency(record.fundamental[k] * rate);
            track.history[entries / kEntriesPerValue].store(note, std::memory_order_relaxed);
            // The next slot is written too, so the value just past the last full group already
            // holds the newest note.
            track.history[entries / kEntriesPerValue + 1].store(note, std::memory_order_relaxed);
            track.entries.store(entries + 1, std::memory_order_relaxed);
        }
        seen[k] = true;
    }
    // An entry inactive in this block closes its track for good.
    for (int k = 0; k < kSplitterEntries; ++k)
    {
        if (openTrack[k] >= 0 && !seen[k])
        {
            tracks[openTrack[k]].candidate.store(-1, std::memory_order_relaxed);
            openTrack[k] = -1;
        }
    }
    // Counts splitter blocks; startBlock and the display window are measured in these.
    blockCount.fetch_add(1, std::memory_order_relaxed);
}

// ----- GL thread -----

void LiveTracksModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    if (host == nullptr)
        return;
    for (int i = 0; i < kLayers; ++i)
    {
        host->SelectLayer(layers[i]);
        host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kLayerGreys[i]);
    }
}

void LiveTracksModule::DrainLevels()
{
    const int ready = levelFifo.getNumReady();
    int start1, size1, start2, size2;
    levelFifo.prepareToRead(ready, start1, size1, start2, size2);
    for (int i = 0; i < size1 + size2; ++i)
    {
        // historyIndex is advanced before the write, so it always points at the newest level.
        historyIndex = (historyIndex + 1) % kLevelHistory;
        levelHistory[historyIndex] = i < size1 ? fifoSlots[start1 + i] : fifoSlots[start2 + i - size1];
    }
    levelFifo.finishedRead(size1 + size2);
}

void LiveTracksModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    DrainLevels();

    const double ms = blockMs.load(std::memory_order_relaxed);
    // Before preparation there is no block duration to place anything by.
    if (!(ms > 0.0))
        return;

    for (int j = 0; j < kDisplayPoints; ++j)
    {
        // Never further back than the history holds (blocks shorter than
        // about 1 ms would reach past it).
        const long back = std::min<long>(std::lround(kWindowMs * (kDisplayPoints - 1 - j) / (ms * kDisplayPoints)),
                                         kLevelHistory - 1);
        levelDisplay[j] = levelHistory[(historyIndex + kLevelHistory - back) % kLevelHistory];
    }

    if (host == nullptr || panel == nullptr)
        return;

    host->SetColour(kTrackBaseColour);
    // For example, 400 blocks at 10 ms per block.
    const float window = static_cast<float>(kWindowMs / ms); // in blocks
    const int count = TrackCount();
    const std::int32_t now = blockCount.load(std::memory_order_relaxed);
    for (int t = 0; t < count; ++t)
    {
        const Track& track = tracks[t];
        const std::int32_t start = track.startBlock.load(std::memory_order_relaxed);
        const std::int32_t entries = std::clamp(track.entries.load(std::memory_order_relaxed), 0, kMaxEntries);
        // A track is skipped once its last entry is more than a window old.
        if (!(static_cast<float>(now) < static_cast<float>(start + entries) + window))
            continue;

        Sprite placement = PlotArea(*panel);
        // A track starting at the current block begins at the panel's right edge, and one that
        // started a window ago begins at its left edge.
        placement.x = panel->x + panel->w * (static_cast<float>(start - now) + window) / window;
        placement.w = panel->w * static_cast<float>(entries) / window;

        // The colour comes from the value at entries / 16, about the middle of the values plotted.
        const int note = static_cast<int>(track.history[entries / 16].load(std::memory_order_relaxed));
        host->SetColour(TrackColour(note));

        // At least two values are drawn. For example, 20 entries give 3.
        const int values = std::max(entries / kEntriesPerValue, 1) + 1;
        for (int v = 0; v < values; ++v)
            trackPlots[t][v] = track.history[v].load(std::memory_order_relaxed);
        host->AddButtonRange(placement, trackPlots[t], values, kTrackLineSize, kTrackOffset, kTrackScale);
    }

    host->SetColour(kLevelColour);
    host->AddButtonRange(PlotArea(*panel), levelDisplay, kDisplayPoints, kLevelLineSize, kLevelOffset, kLevelScale);
}
} // namespace LiveTracks

LiveTracksProcessor::LiveTracksProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, kName, id)
{
    SetModule(std::make_unique<LiveTracks::LiveTracksModule>(&GetHostAPI()));
}

LiveTracksProcessor::~LiveTracksProcessor() = default;

void LiveTracksProcessor::Prepare(int sampleRate, int blockSize)
{
    // Must come first: the module's Prepare turns this size into the block duration.
    GetLiveTracks().SetBlockSize(blockSize);
    ModuleHostProcessor::Prepare(sampleRate, blockSize);
}
