#include "modules/tracking/BassTrackerModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "engine/ModuleAPI.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr const char* kLowestNoteNames[BassTrackerModule::kLowestNoteChoices] = {
    "B0", "C1", "C#1", "D1", "D#1", "E1", "F1", "F#1", "G1", "G#1",
    "A1", "A#1", "B1", "C2", "C#2", "D2", "D#2", "E2", "F2",
};
constexpr const char* kPolyphonyNames[] = { "Monophonic", "Duophonic" };
constexpr const char* kLegatoNames[] = { "No Legato", "Legato short", "Legato infinie" };

// Each bank's minimum-with-the-wider-banks spectrum is searched for at least
// and at most this many notes.
constexpr int kBankMinNotes[BassTrackerModule::kBanks] = { 2, 2, 1, 1 };
constexpr int kBankMaxNotes[BassTrackerModule::kBanks] = { 2, 2, 2, 1 };

constexpr float kFillGreyA = 0.8f;
constexpr float kFillGreyB = 0.7f;
constexpr float kListTextGrey = 0.1f;
constexpr float kDragPixelsPerUnit = 60.0f;
constexpr float kKnobMeter = 0.5f;
constexpr int kSwitchGlyph = 79;
constexpr float kSecondKnobValue = 0.7f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Boxes of the controls in the right half of the panel: the three lists,
// then the knob.
constexpr float kListBoxY[3] = { 0.1f, 0.3f, 0.5f };
constexpr float kListBoxHeight = 0.15f;
constexpr float kKnobBoxY = 0.7f;
constexpr float kKnobBoxHeight = 0.3f;

bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// A block duration handed in by the incoming frame, or the tracker's own
// when the frame carries none.
float DurationOr(float given, float own)
{
    return given > 0.0f && std::isfinite(given) ? given : own;
}
} // namespace

void BassTrackerModule::ChoiceListView::Centre(int item, int itemCount)
{
    rows = 3;
    const int half = rows / 2;
    position = half - item;
    target = position;
    velocity = 0.0;
    lowBound = rows - itemCount - half;
    highBound = half;
}

BassTrackerModule::LowestNoteSelector::LowestNoteSelector(BassTrackerModule& m)
    : ChoiceList(m, kLowestNoteNames, kLowestNoteChoices)
{
}

void BassTrackerModule::LowestNoteSelector::SelectItem(int index)
{
    if (index < 0 || index >= kLowestNoteChoices)
        return;
    module.SetNoteRange(kInitialLowNote + index, kInitialLowNote + index + kRangeSpan);
    module.Prepare(0, module.GetSampleRate());
}

BassTrackerModule::PolyphonySelector::PolyphonySelector(BassTrackerModule& m)
    : ChoiceList(m, kPolyphonyNames, static_cast<int>(std::size(kPolyphonyNames)))
{
}

BassTrackerModule::LegatoSelector::LegatoSelector(BassTrackerModule& m)
    : ChoiceList(m, kLegatoNames, static_cast<int>(std::size(kLegatoNames)))
{
}

BassTrackerModule::BassTrackerModule(ModuleAPI* hostServices)
    : CadenzModule(hostServices, kHarmonicProcessor)
    , fillLayerA(hostServices != nullptr ? hostServices->NextUniqueId() : 0)
    , fillLayerB(hostServices != nullptr ? hostServices->NextUniqueId() : 0)
{
    frame.Reset();
    sampleRate.store(kInitialSampleRate, std::memory_order_relaxed);
    if (host != nullptr)
        host->SetNoteRange(kInitialLowNote, kInitialHighNote);
}

BassTrackerModule::~BassTrackerModule() = default;

void BassTrackerModule::SetNoteRange(int low, int high)
{
    lowNote.store(low, std::memory_order_relaxed);
    highNote.store(high, std::memory_order_relaxed);
    if (host != nullptr)
        host->SetNoteRange(low, high);
}

void BassTrackerModule::Prepare(int /*instrumentCode*/, int rate)
{
    // Without a rate there is nothing to design for; what was there stays.
    if (rate <= 0)
        return;
    sampleRate.store(rate, std::memory_order_relaxed);
    if (host != nullptr)
        host->Print("Initialising resonators");
    setUps.Publish(BassTrackerSetUp::Create(rate, GetLowNote(), GetHighNote()));
    if (host != nullptr)
        host->Print("Done Initialising resonators");
    // Preparation runs off the audio thread: set-ups retired before can go.
    setUps.ReleaseRetired();
}

CadenzFrame* BassTrackerModule::Process(AudioBlock& block, CadenzFrame* in)
{
    const HandOver<BassTrackerSetUp>::Use use(setUps);
    BassTrackerSetUp* setUp = use.Get();
    if (setUp == nullptr)
        return nullptr; // not prepared: nothing is tracked

    const float* x = MakeBlockStereo(block) + AudioBlock::kChannel1;
    const int n = block.ValidSamples();
    const float blockMs = static_cast<float>(n * 1000.0 / setUp->sampleRate);
    frame.blockMs = blockMs;
    frame.historyBlockMs = blockMs;

    if (frequenciesSerial != setUp->serial)
    {
        // A new set-up: its bank starts from zero states, and so does a hop.
        std::memcpy(resonatorFrequencies, setUp->resonatorFrequencies, sizeof resonatorFrequencies);
        frequenciesSerial = setUp->serial;
        hopFill = 0;
        hopPlucked = false;
    }
    // What the harmonic modules read of the analysis. The frame's phase
    // array carries phases (its readers take it as such); the frequency
    // deviations go with it in the extra array.
    FrameAnalysis& published = frame.analysis;
    published.analysisWord = kResonators;
    published.spectrumFrequencies = resonatorFrequencies;
    published.spectrumMagnitudes = magnitudes;
    published.spectrumPhases = phases;
    published.spectrumExtra = frequencyDeviations;

    // A block without samples has no phase advance to measure: the voices
    // stay as they are.
    if (n <= 0)
        return &frame;

    // A hop lasts what the incoming frame says a block lasts, in proportion
    // (the tracker's own duration when it says nothing).
    const float hopShare = static_cast<float>(kHopSamples) / static_cast<float>(n);
    const float ownHopMs = static_cast<float>(kHopSamples * 1000.0 / setUp->sampleRate);
    const float hopMs = DurationOr(in != nullptr ? in->blockMs * hopShare : 0.0f, ownHopMs);
    const float historyMs = DurationOr(in != nullptr ? in->historyBlockMs * hopShare : 0.0f, ownHopMs);

    for (int done = 0; done < n;)
    {
        const int take = std::min(n - done, kHopSamples - hopFill);
        setUp->analyser.Run(x + done, take);
        hopPlucked = setUp->plucks.Run(x + done, take) || hopPlucked;
        done += take;
        hopFill += take;
        if (hopFill == kHopSamples)
        {
            AnalyseHop(*setUp, hopPlucked, hopMs, historyMs);
            hopFill = 0;
            hopPlucked = false;
        }
    }
    return &frame;
}

void BassTrackerModule::AnalyseHop(BassTrackerSetUp& setUp, bool plucked, float hopMs, float historyMs)
{
    SpectrumAnalyzerProcessor& analyser = setUp.analyser;
    analyser.ReadOutputs(magnitudes, phases);

    // Frequency deviations: the phase advance since the last hop against
    // the one expected at the centre frequency, unwrapped towards it.
    const double rate = setUp.sampleRate;
    for (int i = 0; i < analyser.count; ++i)
    {
        const double f = setUp.resonatorFrequencies[i];
        const double expected = kTwoPi * kHopSamples * f / rate;
        double d = static_cast<double>(phases[i]) - previousPhases[i];
        while (std::fabs(d + kTwoPi - expected) < std::fabs(d - expected))
            d += kTwoPi;
        while (std::fabs(d - kTwoPi - expected) < std::fabs(d - expected))
            d -= kTwoPi;
        const double measured = d * rate / (kTwoPi * kHopSamples);
        frequencyDeviations[i] = static_cast<float>((measured - f) / f);
    }
    std::memcpy(previousPhases, phases, sizeof previousPhases);

    // Bank spectra: a narrow bank never shows more than the wider ones.
    std::memcpy(bankMagnitudes, magnitudes, sizeof bankMagnitudes);
    for (int j = 0; j < kAxisPoints; ++j)
        for (int bank = 0; bank < kBanks - 1; ++bank)
            for (int wider = bank + 1; wider < kBanks; ++wider)
                bankMagnitudes[bank][j] = std::min(bankMagnitudes[bank][j], bankMagnitudes[wider][j]);

    bankLanes.Take(bankMagnitudes);
    ScoreBassCandidates(setUp, bankLanes, candidateScores);
    BassCandidateList lists[kBanks];
    float scores[kBanks];
    for (int bank = 0; bank < kBanks; ++bank)
        scores[bank] = AnalyseBassCandidates(setUp, bankMagnitudes[bank], candidateScores[bank],
                                             kBankMinNotes[bank], kBankMaxNotes[bank], lists[bank]);
    const int chosen = ChooseBassBank(scores);
    const BassCandidateList none;
    const BassCandidateList& chosenList = chosen >= 0 ? lists[chosen] : none;

    chosenNotes.Follow(chosenList, hopMs);
    pluck.Follow(plucked, hopMs);
    UpdateBassVoices(frame, chosenList, chosenNotes, setUp.lowNote, setUp.highNote, hopMs, historyMs, &pluck);
}

// ----- Panel -----

void BassTrackerModule::PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/)
{
    lowestNoteSelector.view.Centre(0, lowestNoteSelector.GetNumItems());
    polyphonySelector.view.Centre(0, polyphonySelector.GetNumItems());
    legatoSelector.view.Centre(0, legatoSelector.GetNumItems());
    if (host == nullptr)
        return;
    host->SelectLayer(fillLayerA);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kFillGreyA);
    host->SelectLayer(fillLayerB);
    host->FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, kFillGreyB);
}

void BassTrackerModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    // Set-ups replaced meanwhile are freed here, off the audio thread; a
    // frame never waits for the lock.
    setUps.ReleaseRetired(false);

    if (host == nullptr || panel == nullptr)
        return;

    // The controls take the right half of the panel.
    Sprite area = *panel;
    area.x += 0.5f * area.w;
    area.w *= 0.5f;

    // The three lists show their layers; the panel's selector scrolls them
    // and picks the centred item through the lists' SelectItem.
    for (int list = 0; list < 3; ++list)
    {
        const Sprite box = host->MakeSprite(area, 0.0f, kListBoxY[list], 1.0f, kListBoxHeight, 0.0f);
        host->AddSpriteFitted(box, layerIds[list], 0.0f, 0.5f);
    }

    // The knob: a drag that starts on it moves the value by (dx - dy) / 60
    // from its value at the press. The tracking does not read it.
    const Sprite knob = host->MakeSprite(area, 0.0f, kKnobBoxY, 1.0f, kKnobBoxHeight, 1.0f);
    if (mouse != nullptr && mouse->consumed == 0 && Inside(knob, *mouse))
    {
        if (mouse->pressed != 0)
        {
            mouse->pressed = 0;
            knobDragStart = knobValue;
        }
        if (mouse->dragging != 0)
        {
            const float moved = static_cast<float>(mouse->dragX - mouse->dragY) / kDragPixelsPerUnit;
            knobValue = std::clamp(knobDragStart + moved, 0.0f, 1.0f);
        }
    }
    controlValues[kKnobControl][0].store(knobValue, std::memory_order_relaxed);
    controlValues[kKnobControl][1].store(0.0f, std::memory_order_relaxed);
    controlValues[kKnobControl][2].store(1.0f, std::memory_order_relaxed);
    host->AddSpriteFitted(knob, layerIds[kKnobControl], 0.0f, kKnobMeter);
}

void BassTrackerModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    ChoiceList* const lists[3] = { &lowestNoteSelector, &polyphonySelector, &legatoSelector };
    switch (control)
    {
        case 0:
        case 1:
        case 2:
        {
            // The list with its first item centred, three rows.
            ChoiceList& list = *lists[control];
            list.view.Centre(0, list.GetNumItems());
            const float rowHeight = 1.0f / static_cast<float>(list.view.rows);
            for (int row = 0; row < list.view.rows; ++row)
            {
                const int item = row - static_cast<int>(list.view.position);
                if (const char* name = list.GetItemName(item))
                    host->DrawText(name, 1, 1, 0.0f, rowHeight * static_cast<float>(row), 1.0f, rowHeight,
                                   kListTextGrey);
            }
            break;
        }
        case 3:
            host->DrawKnobWidget(0, 0, ControlValue(kKnobControl, 0), ControlValue(kKnobControl, 1),
                                 ControlValue(kKnobControl, 2));
            break;
        case 4:
            host->DrawKnobWidget(0, 0, kSecondKnobValue, 0.0f, 1.0f);
            break;
        case 5:
            host->DrawGlyphWidget(kSwitchGlyph, 0);
            break;
        default:
            break;
    }
}

Lowwire2Processor::Lowwire2Processor(ModuleAPI* mother, int id)
    : ModuleHostProcessor(mother, kName, juce::String(), id)
{
    SetModule(std::make_unique<BassTrackerModule>(&GetHostAPI()));
}

Lowwire2Processor::~Lowwire2Processor() = default;
