#pragma once

// The threads of the system, and the debug assertions of their contracts.
//
// Every comment names a thread by one of these names:
//   audio thread    the host's render thread, which runs every block: the
//                   processor's processBlock, the engine's and the player's
//                   block, each slot processor's Prepare, FillFrameSettings
//                   and Process, the output stage. It never allocates,
//                   locks, waits or does file I/O.
//   message thread  the framework's event thread: the controller's
//                   construction, destruction and 100 ms timer (the
//                   engine's tick, the commands' Invoke), the editor shell
//                   and window events.
//   GL thread       the editor's OpenGL render thread: the views, the
//                   module panels (PaintPanel, PaintControls,
//                   ControlChanged), the commands that views post.
//   loader thread   a command's worker thread ("loadplugin", "loadpatch",
//                   the plug-in scanner) that creates, prepares and installs
//                   processors and patches.
// Other threads are named where they appear: the host's preparation thread
// (prepareToPlay and releaseResources, never during a block), the MIDI
// device thread, signal handlers.
//
// The assertions (debug builds; nothing in release builds) guard the entry
// points of the contracts:
//   TONEWIRE_ASSERT_NOT_AUDIO_THREAD  where an operation allocates, locks,
//       frees a processor or touches files, so must never run in a block;
//   TONEWIRE_ASSERT_MESSAGE_THREAD    where an operation belongs to the
//       framework's message thread (checked once the framework has one).
// The audio thread is known by the AudioThreadMark that the block entries
// hold while they run.

#include <juce_events/juce_events.h>

namespace threads
{
// Whether the calling thread is inside a block (holds an AudioThreadMark).
bool IsAudioThread() noexcept;

// Whether the calling thread is the framework's message thread; true when
// the framework has no message thread (yet), as in a command-line host.
bool IsMessageThreadOrNone() noexcept;

// Marks the calling thread as the audio thread while it lives. Block entries
// hold one; marks nest. Allocates nothing.
class AudioThreadMark
{
public:
    AudioThreadMark() noexcept;
    ~AudioThreadMark();
    AudioThreadMark(const AudioThreadMark&) = delete;
    AudioThreadMark& operator=(const AudioThreadMark&) = delete;
};
} // namespace threads

#define TONEWIRE_ASSERT_NOT_AUDIO_THREAD() jassert(!threads::IsAudioThread())
#define TONEWIRE_ASSERT_MESSAGE_THREAD() jassert(threads::IsMessageThreadOrNone())
