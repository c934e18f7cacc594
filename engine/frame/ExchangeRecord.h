#pragma once

// The frame exchange records: eight per frame (FrameAnalysis::analysisRecords),
// one per voice slot, read and written here by field. A record tells a
// replaying module (Tapotron, Unison) what one voice plays in this block:
//
//   state           AnalysisRecord::mode; 0 after a reset. Tapotron plays a
//                   record from state 10 on (10: the voice starts in this
//                   block), Unison from state 1 on (1: starts).
//   base increment  AnalysisRecord::smoothing; 0.01 after a reset; harmonic
//                   1's frequency in cycles per sample.
//   envelope        double*, one gain per sample of the block.
//   harmonic count  AnalysisRecord::count.
//   start phases    double*, radians, entry k for harmonic k (1..count); read
//                   only in the starting state.
//   previous and current amplitudes
//                   double*, entry k for harmonic k (1..count): the amplitude
//                   at the start and at the end of the block.
//   then four meter values and four modulation values (floats).
//
// The pointers belong to the module that wrote the record and stay valid
// until its next block. The pointer fields live in AnalysisRecord's byte
// areas (envelope in `reserved`, the others at the start of `data`), so they
// are copied with memcpy, never through a cast.

#include "engine/frame/CadenzFrame.h"

#include <cstring>

struct ExchangeRecordFields
{
    std::int32_t state = 0;
    float baseIncrement = 0.01f;
    const double* envelope = nullptr;
    std::int32_t harmonicCount = 0;
    const double* startPhases = nullptr;
    const double* previousAmplitudes = nullptr;
    const double* currentAmplitudes = nullptr;
};

namespace exchange_record_detail
{
constexpr std::size_t kStartPhases = 0;
constexpr std::size_t kPrevious = 16;
constexpr std::size_t kCurrent = 24;
static_assert(sizeof(AnalysisRecord::reserved) >= sizeof(const double*));
static_assert(sizeof(AnalysisRecord::data) >= kCurrent + sizeof(const double*));
} // namespace exchange_record_detail

inline ExchangeRecordFields ReadExchangeRecord(const AnalysisRecord& record)
{
    using namespace exchange_record_detail;
    ExchangeRecordFields f;
    f.state = record.mode;
    f.baseIncrement = record.smoothing;
    std::memcpy(&f.envelope, record.reserved, sizeof f.envelope);
    f.harmonicCount = record.count;
    std::memcpy(&f.startPhases, record.data + kStartPhases, sizeof f.startPhases);
    std::memcpy(&f.previousAmplitudes, record.data + kPrevious, sizeof f.previousAmplitudes);
    std::memcpy(&f.currentAmplitudes, record.data + kCurrent, sizeof f.currentAmplitudes);
    return f;
}

// For the module that produces records (and for tests).
inline void WriteExchangeRecord(AnalysisRecord& record, const ExchangeRecordFields& f)
{
    using namespace exchange_record_detail;
    record.mode = f.state;
    record.smoothing = f.baseIncrement;
    std::memcpy(record.reserved, &f.envelope, sizeof f.envelope);
    record.count = f.harmonicCount;
    std::memcpy(record.data + kStartPhases, &f.startPhases, sizeof f.startPhases);
    std::memcpy(record.data + kPrevious, &f.previousAmplitudes, sizeof f.previousAmplitudes);
    std::memcpy(record.data + kCurrent, &f.currentAmplitudes, sizeof f.currentAmplitudes);
}
