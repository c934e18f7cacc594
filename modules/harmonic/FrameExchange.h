#pragma once

// The per-voice values that instruments leave in the frame's eight exchange
// records (one per voice slot) for the modules that show them: the last
// eight floats of a record's data, four meter values that the voice's
// sampler reports, then four modulation values of the instrument. Read and
// written by copy (the data are bytes).

#include "engine/frame/CadenzFrame.h"

#include <cstring>

namespace exchange
{
constexpr int kValues = 8;
constexpr int kMeters = 4; // values 0 to 3; 4 to 7 are the modulation values
constexpr std::size_t kOffset = sizeof(AnalysisRecord::data) - kValues * sizeof(float);

inline float Value(const AnalysisRecord& record, int k)
{
    float v = 0.0f;
    std::memcpy(&v, record.data + kOffset + static_cast<std::size_t>(k) * sizeof(float), sizeof v);
    return v;
}

inline void SetValue(AnalysisRecord& record, int k, float v)
{
    std::memcpy(record.data + kOffset + static_cast<std::size_t>(k) * sizeof(float), &v, sizeof v);
}

inline void ClearValues(AnalysisRecord& record)
{
    std::memset(record.data + kOffset, 0, kValues * sizeof(float));
}

// The record as a frame reset leaves it.
inline void ResetRecord(AnalysisRecord& record)
{
    record.mode = 0;
    record.smoothing = 0.01f;
    std::memset(record.reserved, 0, sizeof record.reserved);
    record.count = 0;
    std::memset(record.data, 0, sizeof record.data);
}

// The largest of 0 and meter value k over the frame's eight records.
inline float MaxMeter(const CadenzFrame& frame, int k)
{
    float largest = 0.0f;
    for (const AnalysisRecord& r : frame.analysis.analysisRecords)
    {
        const float v = Value(r, k);
        if (v > largest)
            largest = v;
    }
    return largest;
}
} // namespace exchange
