#pragma once

// The tests' view of a player's private working state: what a white-box
// test of the block needs to set up or look at beyond the player's public
// surface.

#include "engine/CadenzPlayer.h"

#include <memory>

struct CadenzPlayerProbe
{
    static double& EnvelopeValue(CadenzPlayer& p) { return p.envelopeValue; }
    static double EnvelopeAttack(const CadenzPlayer& p) { return p.envelopeAttack; }
    static double EnvelopeRelease(const CadenzPlayer& p) { return p.envelopeRelease; }
    static std::shared_ptr<CadenzPlayer::OutputProcessing>& OutputStage(CadenzPlayer& p) { return p.outputStage; }
    static bool HasPendingOutputStage(const CadenzPlayer& p) { return p.pendingOutputStage.load() != nullptr; }
    static int PreparedRate(const CadenzPlayer& p) { return p.preparedRate; }
    static juce::SpinLock& SnapshotLock(CadenzPlayer& p) { return p.snapshotLock; }
    static juce::SpinLock& ModulatorLock(CadenzPlayer& p) { return p.modulatorLock; }
    static const FrameVoice& ModulationVoice(const CadenzPlayer& p) { return p.modulationVoice; }
    static float* ModulatorCurve(CadenzPlayer& p, int modulator) { return p.modulatorCurves[modulator]; }
    static const juce::AudioBuffer<float>& InputBuffer(const CadenzPlayer& p) { return p.inputBuffer; }
};
