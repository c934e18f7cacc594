#pragma once

// A harmonic model: for every MIDI pitch, how the level of each harmonic of
// a played note develops over time, in two dynamic layers (a soft and a
// loud recording of each note).
//
// The time axis is a row index: one row stands for 128 samples at 44.1 kHz
// (about 2.902 ms), so one model serves every sample rate. A cell byte b is
// an attenuation in 0.5 dB steps below the amplitude 10 (amplitude
// 10 * 10^(-b / 40)); 200 or more is silence.
//
// Ownership and threads
//   A model is filled by one loader on a thread that is not the audio
//   thread (a module's preparation, a panel's choice list), and never
//   changed afterwards. It is then shared read-only (TapotronDataPtr, an
//   atomically counted std::shared_ptr) by the module that loaded it, its
//   sampler factories and their samplers; any number of samplers read it at
//   once without locks. Whoever may drop the last reference on the audio
//   thread must see to it that the memory (about 34 MB) is freed elsewhere:
//   the model library (HarmonicModelLibrary.h) keeps a reference to every
//   model it hands out for that reason.
//
// A model is large: it is made only on the heap, through Create().
//
// Memory. Most of a model holds one value (the empty cells of the pitches
// it has no recording of, or a table just filled): the table lives in
// memory that the system hands out page by page as it is first written,
// and holds each cell as its value XOR the value the table was last filled
// with, so that a page of that one value is a page never written, which
// costs nothing. Filling releases every page; writing a cell with the value
// it holds writes nothing. The model knows which pitches it wrote: a reader
// of a row of any other pitch reads no memory of the table (on the audio
// thread that would be a page fault), and once the model is loaded,
// MapForReading maps what was not written of the written pitches.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class TapotronData
{
public:
    static constexpr int kPitches = 128;
    static constexpr int kRows = 1024;
    static constexpr int kHarmonics = 129; // 0 to 128; 0 and 128 never sound
    static constexpr int kLayers = 2;
    static constexpr std::size_t kRowBytes = static_cast<std::size_t>(kHarmonics) * kLayers;      // 258
    static constexpr std::size_t kPitchBytes = kRowBytes * kRows;                                    // 264,192
    static constexpr std::size_t kTableBytes = kPitchBytes * kPitches;                               // 33,816,576
    static constexpr std::size_t kTailBytes = 65536;

    // The value construction writes into every cell (silence).
    static constexpr std::uint8_t kConstructionLevel = 240;
    // Cell bytes from here up are silent.
    static constexpr int kSilentFrom = 200;

    // A new model: every cell 240, parameter 9.0, empty name, zeroed tail.
    // Reserves about 34 MB of address space, of which it writes nothing;
    // never on the audio thread.
    static std::shared_ptr<TapotronData> Create();

    ~TapotronData();
    TapotronData(const TapotronData&) = delete;
    TapotronData& operator=(const TapotronData&) = delete;

    // Index of a cell in `levels`: pitch by pitch, row by row, harmonic by
    // harmonic, the two layers of a harmonic side by side (layer 0 first).
    static constexpr std::size_t CellIndex(int pitch, int row, int harmonic, int layer)
    {
        return static_cast<std::size_t>(pitch) * kPitchBytes + static_cast<std::size_t>(row) * kRowBytes
               + static_cast<std::size_t>(harmonic) * kLayers + static_cast<std::size_t>(layer);
    }

    std::uint8_t Cell(int pitch, int row, int harmonic, int layer) const
    {
        return Decoded(stored[CellIndex(pitch, row, harmonic, layer)]);
    }
    void SetCell(int pitch, int row, int harmonic, int layer, std::uint8_t value)
    {
        std::uint8_t& cell = stored[CellIndex(pitch, row, harmonic, layer)];
        const std::uint8_t encoded = Encoded(value);
        if (cell != encoded) // a page holding the value stays unwritten
        {
            cell = encoded;
            written[pitch][layer] = true;
        }
    }

    // SetCell for a layer of a pitch handed out by ReservePitch: writes
    // without looking at what the cell holds.
    void WriteReservedCell(int pitch, int row, int harmonic, int layer, std::uint8_t value)
    {
        stored[CellIndex(pitch, row, harmonic, layer)] = Encoded(value);
    }

    // Refills the whole table with one value: every page released.
    void FillLevels(std::uint8_t value);
    // Sets every cell of one layer of a pitch to `value`; nothing to do for
    // a pitch never written when that is the fill value.
    void FillPitchLayer(int pitch, int layer, std::uint8_t value);
    // Has the pages of a pitch handed out at once, for a loader about to
    // write most of the cells of one of its layers (one call in place of a
    // page fault each).
    void ReservePitch(int pitch, int layer);

    // Maps the pages of the written pitches that were not written, for
    // reading without page faults. Not the audio thread; after loading,
    // before the model is shared.
    void MapForReading() const;

    // The stored cells of one row of a pitch, kRowBytes bytes (a cell's
    // value XOR StoredFill()): the table's own for a written pitch, a row
    // of zeros for any other.
    const std::uint8_t* StoredRow(int pitch, int row) const;
    std::uint8_t StoredFill() const { return fill; }
    std::uint8_t Decoded(std::uint8_t storedCell) const { return static_cast<std::uint8_t>(storedCell ^ fill); }
    std::uint8_t Encoded(std::uint8_t value) const { return static_cast<std::uint8_t>(value ^ fill); }

    float parameter = 9.0f; // carried, read by nothing here
    juce::String name;      // a sound set's name; empty for models
    std::unique_ptr<std::uint8_t[]> tail;

private:
    TapotronData();

    std::uint8_t* stored = nullptr; // kTableBytes, pages handed out on first write
    std::uint8_t fill = 0;          // the value of a cell never written
    // Layers of pitches with a cell written (or handed out to be) since
    // the last fill.
    bool written[kPitches][kLayers] {};

    bool PitchWritten(int pitch) const { return written[pitch][0] || written[pitch][1]; }
};

using TapotronDataPtr = std::shared_ptr<const TapotronData>;

// The row that a note `timeMs` milliseconds old reads: timeMs * 0.34453125
// + 20 rounded (a note at time 0 reads row 20), then folded into the sustain
// loop, rows 512 to 1023 (row 1024 reads 512, 1535 reads 1023).
int ModelRowForTime(float timeMs);

// Amplitude of one cell byte: 0 from 200 on, else 10^(-0.025 b).
float ModelCellAmplitude(int cellByte);

// Writes the amplitudes of harmonics 1 to 127 of `note` at `timeMs` after
// the note's start into out[1..127], out[0] = 0, and returns their sum.
// `morph` picks the layer: below 0.33 layer 0, above 0.66 layer 1, between
// them a linear blend in amplitude. The note must lie in 0 to 127 and the
// time must not be negative (a note outside is held to 0..127, a negative
// time counts as 0). Audio thread: reads one row, allocates nothing.
float LookupHarmonicLevels(const TapotronData& model, int note, float out[128], float morph, float timeMs);
